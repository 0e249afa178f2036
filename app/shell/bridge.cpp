#include "app/shell/bridge.h"

#include "app/bridge/dispatcher.h"
#include "app/bridge/wire_path.h"

namespace morvane::app {

// A result is JSON text already (AnswerSlot::resolve wrote it), so it is
// spliced in as it stands: parsing and writing it again cost more than the
// command itself for a listing of 100,000 rows.
std::string bridge_answer(bool ok, const std::string& text, std::string_view kind) {
  if (!ok) {
    Json failure{{"ok", false}, {"error", text}};
    if (!kind.empty()) failure["kind"] = std::string(kind);
    return to_text(failure);
  }
  std::string answer;
  answer.reserve(text.size() + 20);
  answer += R"({"ok":true,"value":)";
  answer += text;
  answer += '}';
  return answer;
}

std::string bridge_event(std::string_view event, const std::string& payload_json) {
  Json message = Json::object();
  message["event"] = std::string(event);
  message["payload"] = Json::parse(payload_json);
  return to_text(message);
}

namespace {

void open_dialog(AppHandle& app, std::string_view args_text, AnswerSlot answer) {
  DialogRequest request;
  try {
    const Json args = parse_arguments(args_text.empty() ? "{}" : args_text);
    const Json options = args.is_object() ? args.value("options", Json::object()) : Json::object();
    request.directory = options.value("directory", false);
    if (options.contains("defaultPath") && options["defaultPath"].is_string())
      request.default_path = path_from_wire(options["defaultPath"].get<std::string>());
    request.title = options.value("title", std::string());
    for (const auto& f : options.value("filters", Json::array()))
      request.filters.push_back({f.value("name", std::string()), f.value("extensions", std::vector<std::string>{})});
  } catch (const std::exception& e) {
    answer.reject(std::string("invalid dialog options: ") + e.what());
    return;
  }
  auto slot = std::make_shared<AnswerSlot>(std::move(answer));
  app.pick_path(std::move(request), [slot](std::optional<std::string> path) {
    slot->resolve(path ? Json(path_to_wire(*path)) : Json(nullptr));
  });
}

}  // namespace

void handle_call(AppHandle& app, const std::string& name, std::string_view args_text, const std::string& window,
                 std::function<void(std::string)> sink, bool bytes) {
  AnswerSlot answer([sink = std::move(sink)](bool ok, std::string text, std::string_view kind) {
    sink(bridge_answer(ok, text, kind));
  });
  if (name.starts_with("plugin:")) {
    if (name == "plugin:dialog|open") {
      open_dialog(app, args_text, std::move(answer));
    } else {
      answer.reject(command_not_found(name));
    }
    return;
  }
  ArgsPayload payload = BytesPayload{std::string(args_text)};
  if (!bytes) {
    try {
      payload = parse_arguments(args_text.empty() ? "{}" : args_text);
    } catch (const std::exception&) {
      // Text that is not JSON carries no argument object either.
    }
  }
  Invocation call{name, std::move(payload), window, std::move(answer)};
  if (!invoke_handler(app, call)) call.answer.reject(command_not_found(name));
}

}  // namespace morvane::app
