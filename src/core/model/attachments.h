#pragma once
#include "model/common.h"

namespace kestrova {

struct Attachment {
  int64_t id = 0;
  int64_t customerId = 0;
  std::string name;
  int64_t size = 0;
  std::string createdAt;
};
KESTROVA_JSON(Attachment, id, customerId, name, size, createdAt)

// Where an attachment's bytes lie; never sent to the page.
struct AttachmentRef {
  std::string fileName;
  std::string relPath;
  int64_t customerId = 0;
};

}  // namespace kestrova
