#pragma once
#include <gtk/gtk.h>

namespace kestrova::shell {

// The product mark (the interface's logo) drawn at the usual icon sizes, for the window.
void setWindowIcon(GtkWindow* window);
// The same mark as a new picture of that size (the caller owns it).
GdkPixbuf* productMark(int size);

}  // namespace kestrova::shell
