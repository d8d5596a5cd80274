/*
 * Lets page code call native service methods. An injected script turns each call into one JSON
 * message; the main thread checks and queues it, a pool worker parses and runs it, and an idle
 * callback settles the page's promise back on the main thread. One heap-allocated Call carries the
 * state through these stages and has one owner at a time, so its fields need no lock. Once
 * drained_ is set, new messages are refused and the pool is left alone.
 */
#include "bridge.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "service/request.h"

namespace kestrova::shell {

namespace {
// The detail of the signal connected in the constructor spells out the same name, so a change here
// must be made there too.
constexpr const char* kHandler = "app";
constexpr const char* kRefused = "拒绝访问：只有程序自带的界面可以调用服务";
constexpr const char* kBadMessage = "调用格式错误";
}  // namespace

struct Bridge::Call {
  Bridge* bridge = nullptr;
  std::string message;  // {"method": …, "args": […]} as the page sent it
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  bool ok = false;
  std::string answer;  // JSON text, or the rejection text
};

// The dumped name array is also a valid JavaScript literal: {"list", "save"} becomes names =
// ["list","save"], and App.save(1) posts {"method":"save","args":[1]}. Arguments JSON cannot
// express, such as a cycle, reject the promise before anything is posted.
std::string bridgeScript(const std::vector<std::string>& methods) {
  Json names = methods;
  // Answers travel as JSON text: far cheaper for the main thread than structured values.
  return R"JS((() => {
  const post = window.webkit.messageHandlers.)JS" + std::string(kHandler) + R"JS(;
  const names = )JS" + names.dump() + R"JS(;
  const app = {};
  for (const method of names) {
    app[method] = (...args) => {
      let message;
      try {
        message = JSON.stringify({ method, args });
      } catch (err) {
        return Promise.reject(new Error('调用参数错误：' + (err && err.message ? err.message : String(err))));
      }
      return post.postMessage(message).then(
        (text) => JSON.parse(text),
        (err) => { throw err instanceof Error ? err : new Error(String(err)); });
    };
  }
  Object.defineProperty(window, 'App', { value: Object.freeze(app), enumerable: true });
})();
)JS";
}

// The slash after the host keeps out longer names that merely begin with localhost; a null address
// gives false.
bool isInterfaceUri(const char* uri) {
  return uri && g_str_has_prefix(uri, "app://localhost/");
}

Bridge::Bridge(App& app, WebKitWebView* view, WebKitUserContentManager* ucm, std::shared_future<void> started)
    : app_(app), started_(std::move(started)), view_(view) {
  // An unknown core count reads as 0 and gives 4 workers; 8 cores give 8, 64 give 16.
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
  pool_ = g_thread_pool_new(&Bridge::run, this, static_cast<gint>(workers), FALSE, nullptr);

  std::string source = bridgeScript(boundMethodNames());
  const char* allow[] = {"app://*/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandler, nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::app", G_CALLBACK(&Bridge::onMessage), this);
}

Bridge::~Bridge() { drain(); }

void Bridge::drain() {
  // Window drains before the destructor drains again; the exchange keeps the pool from being freed
  // twice.
  if (drained_.exchange(true)) return;
  // Queued calls still run: a save the user asked for before closing is not dropped.
  g_thread_pool_free(pool_, FALSE, TRUE);
  pool_ = nullptr;
}

gboolean Bridge::onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* self = static_cast<Bridge*>(data);
  // Only the interface's own pages may reach the service.
  if (!isInterfaceUri(webkit_web_view_get_uri(self->view_))) {
    webkit_script_message_reply_return_error_message(reply, kRefused);
    return TRUE;
  }
  if (!jsc_value_is_string(value) || self->drained_) {
    webkit_script_message_reply_return_error_message(reply, kBadMessage);
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  size_t size = std::strlen(text);
  if (size > kMaxRequestBytes) {
    g_free(text);
    webkit_script_message_reply_return_error_message(reply, requestTooLarge().text.c_str());
    return TRUE;
  }
  auto* call = new Call;
  call->bridge = self;
  call->message.assign(text, size);
  g_free(text);
  // The signal only lends these objects and the worker outlives it, so the call holds its own
  // references until deliver drops them.
  call->reply = webkit_script_message_reply_ref(reply);
  call->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  g_thread_pool_push(self->pool_, call, nullptr);
  return TRUE;
}

void Bridge::run(gpointer data, gpointer) {
  auto* call = static_cast<Call*>(data);
  auto request = parseRequest(call->message);
  call->message.clear();
  if (!request) {
    using Kind = RequestError::Kind;
    Kind kind = request.error().kind;
    call->answer = kind == Kind::TooLarge || kind == Kind::TooDeep ? request.error().text : kBadMessage;
  } else {
    // Parsing comes first, so a malformed call is rejected without waiting for start-up.
    call->bridge->started_.wait();
    auto outcome = invoke(call->bridge->app_, request->method, request->args);
    call->ok = outcome.ok;
    call->answer = std::move(outcome.text);
  }
  // Always through the main loop: once the loop has stopped, invoke would run it right here.
  g_idle_add_full(G_PRIORITY_DEFAULT, &Bridge::deliver, call, nullptr);
}

// Settles the promise and frees the call, so nothing may touch it afterwards. A false ok, its
// default, rejects with the answer as error text.
gboolean Bridge::deliver(gpointer data) {
  auto* call = static_cast<Call*>(data);
  if (call->ok) {
    JSCValue* value = jsc_value_new_string(call->context, call->answer.c_str());
    webkit_script_message_reply_return_value(call->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(call->reply, call->answer.c_str());
  }
  webkit_script_message_reply_unref(call->reply);
  g_object_unref(call->context);
  delete call;
  return G_SOURCE_REMOVE;
}

}  // namespace kestrova::shell
