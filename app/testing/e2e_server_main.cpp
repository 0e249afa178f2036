// morvane-ui-e2e-server: a test-only host for the front end. It serves the
// embedded assets over plain HTTP on 127.0.0.1 (a free port) and carries the
// page's commands and events over HTTP, through the real dispatcher and
// commands. What only a desktop can do goes to a recording test double.
//
// Every request needs the run's random token: the test opens
// /__start?token=T once, which sets it as a cookie, and test-control calls
// send it in the X-Morvane-Token header. Never shipped.
//
//   POST /__ipc/invoke/<command>   body: argument object -> {ok, value|error}
//   GET  /__ipc/events             server-sent events, one JSON message each
//   POST /__test/emit              {event, payload}: sends an event
//   POST /__test/progress          {event, percent, stage}: one progress step
//   POST /__test/dialog            {answer}: the next dialog's answer
//   GET  /__test/record            what the commands asked of the desktop
//   GET  /__test/state             {cancel: bool}
//   POST /__test/script            {command, value | error and kind?, progress?, delay_ms?,
//                                   until_cancel?}: from now on the command
//                                   answers this instead of running; {command}
//                                   alone runs it again
//   GET  /__test/calls             every command called so far, with its
//                                   arguments and, once given, its answer:
//                                   [{command, args, answer?}]
//   POST /__test/feed              {path, status, body}: what GET /__feed<path>
//                                   answers (the release feeds the update
//                                   check asks for; the test routes the
//                                   browser's requests for them here)
//
// Scripts stand in for commands that a screen needs before they are built,
// and for answers a test cannot provoke on this machine.
//
// Prints "listening http://127.0.0.1:<port> <token>" when ready.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/bridge/progress.h"
#include "app/config/app_context.h"
#include "app/shell/bridge.h"
#include "app/testing/recording_host.h"
#include "base/ascii.h"

using namespace morvane::app;

namespace {

constexpr size_t kMaxHeader = 64 * 1024;
constexpr size_t kMaxBody = 16 * 1024 * 1024;

std::string g_token;
testing::RecordingHost* g_host;
std::string g_csp;

// Event streams currently open.
struct Stream {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> queue;
  bool closed = false;
};
std::mutex g_streams_mutex;
std::list<std::shared_ptr<Stream>> g_streams;

void broadcast(const std::string& message) {
  std::lock_guard lock(g_streams_mutex);
  for (auto& s : g_streams) {
    std::lock_guard l(s->mutex);
    s->queue.push_back(message);
    s->ready.notify_one();
  }
}

// Scripted answers by command name, and the log of calls.
std::mutex g_script_mutex;
std::map<std::string, Json> g_scripts;
Json g_calls = Json::array();

// Logs the call; returns its index in the log and its script, if any.
std::pair<size_t, std::optional<Json>> script_for(const std::string& command, const std::string& body, bool bytes) {
  std::lock_guard lock(g_script_mutex);
  Json args = bytes ? Json(nullptr) : Json::parse(body, nullptr, false);
  if (args.is_discarded()) args = nullptr;
  g_calls.push_back(Json{{"command", command}, {"args", std::move(args)}});
  const size_t index = g_calls.size() - 1;
  auto it = g_scripts.find(command);
  if (it == g_scripts.end()) return {index, std::nullopt};
  return {index, it->second};
}

// Notes the answer ({ok, value|error} text) of a logged call.
void note_answer(size_t index, const std::string& answer) {
  Json parsed = Json::parse(answer, nullptr, false);
  std::lock_guard lock(g_script_mutex);
  g_calls[index]["answer"] = parsed.is_discarded() ? Json(nullptr) : std::move(parsed);
}

// Plays a script: its progress steps (under the call's operation id, as the
// command would send them), a wait, then its answer.
std::string play_script(const Json& script, const Json& args) {
  std::optional<OperationHandle> operation;
  if (args.is_object() && args.contains(kOperationIdKey) && args.at(kOperationIdKey).is_string())
    operation.emplace(*g_host, args.at(kOperationIdKey).get<std::string>());
  AppHandle& app = operation ? static_cast<AppHandle&>(*operation) : *g_host;
  // Held until a cancel, as a real cancellable call: by a token of its own.
  const CancelToken cancel = start_cancellable();
  for (const Json& step : script.value("progress", Json::array())) {
    report_progress(app, step.at("event").get<std::string>(), step.at("percent").get<uint32_t>(),
                    step.value("stage", std::string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(script.value("step_ms", 0)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(script.value("delay_ms", 0)));
  if (script.value("until_cancel", false)) {
    for (int i = 0; i < 600 && !cancel->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (script.contains("error")) {
    Json failure{{"ok", false}, {"error", script.at("error")}};
    if (script.contains("kind")) failure["kind"] = script.at("kind");
    return to_text(failure);
  }
  return to_text(Json{{"ok", true}, {"value", script.value("value", Json(nullptr))}});
}

// Release feeds by path: status and body.
std::map<std::string, std::pair<int, std::string>> g_feeds;

struct Request {
  std::string method, path, query, body;
  std::string cookie, content_type, token_header;
};

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void respond(int fd, int status, std::string_view reason, std::string_view type, std::string_view body,
             std::string_view extra = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!type.empty()) head += "Content-Type: " + std::string(type) + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n";
  head += "X-Content-Type-Options: nosniff\r\n";
  head += extra;
  head += "\r\n";
  send_all(fd, head) && send_all(fd, body);
}

bool read_request(int fd, Request& req) {
  std::string data;
  char buf[8192];
  size_t header_end;
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeader) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  const std::string head = data.substr(0, header_end);
  size_t line_end = head.find("\r\n");
  const std::string line = head.substr(0, line_end);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  req.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = target.find('?');
  req.path = target.substr(0, q);
  if (q != std::string::npos) req.query = target.substr(q + 1);
  size_t content_length = 0;
  bool have_length = false;
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string h = head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = morvane::base::ascii_lower(h.substr(0, colon));
    std::string value = h.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (name == "content-length") {
      // Digits only, and no more than the body limit; anything else ends the
      // connection.
      const auto [end_ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), content_length);
      if (have_length || ec != std::errc() || value.empty() || end_ptr != value.data() + value.size()) return false;
      have_length = true;  // a second length, even an equal one, is refused
    } else if (name == "cookie")
      req.cookie = value;
    else if (name == "content-type")
      req.content_type = morvane::base::ascii_lower(value);
    else if (name == "x-morvane-token")
      req.token_header = value;
  }
  if (content_length > kMaxBody) return false;
  req.body = data.substr(header_end + 4);
  while (req.body.size() < content_length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    req.body.append(buf, static_cast<size_t>(n));
  }
  req.body.resize(content_length);
  return true;
}

// Compares without an early exit, so the time taken tells nothing about
// how much of a guess was right.
bool same_token(std::string_view given) {
  unsigned char diff = given.size() == g_token.size() ? 0 : 1;
  for (size_t i = 0; i < g_token.size(); ++i)
    diff |= static_cast<unsigned char>(g_token[i] ^ (i < given.size() ? given[i] : 0));
  return diff == 0;
}

bool authorised(const Request& req) {
  if (!req.token_header.empty()) return same_token(req.token_header);
  // The cookie header: "name=value" pairs separated by "; ".
  std::string_view cookies = req.cookie;
  bool ok = false;
  while (!cookies.empty()) {
    size_t end = cookies.find(';');
    std::string_view pair = cookies.substr(0, end);
    cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    if (pair.starts_with("morvane_e2e=")) ok |= same_token(pair.substr(std::string_view("morvane_e2e=").size()));
  }
  return ok;
}

void serve_events(int fd) {
  auto stream = std::make_shared<Stream>();
  {
    std::lock_guard lock(g_streams_mutex);
    g_streams.push_back(stream);
  }
  bool ok = send_all(fd,
                     "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                     "Connection: close\r\n\r\n: ready\n\n");
  while (ok) {
    std::string message;
    {
      std::unique_lock l(stream->mutex);
      if (!stream->ready.wait_for(l, std::chrono::seconds(15), [&] { return !stream->queue.empty(); })) {
        l.unlock();
        ok = send_all(fd, ": keep-alive\n\n");
        continue;
      }
      message = std::move(stream->queue.front());
      stream->queue.pop_front();
    }
    ok = send_all(fd, "data: " + message + "\n\n");
  }
  std::lock_guard lock(g_streams_mutex);
  g_streams.remove(stream);
}

void handle(int fd) {
  Request req;
  if (!read_request(fd, req)) {
    ::close(fd);
    return;
  }
  if (req.path == "/__start") {
    if (req.query.starts_with("token=") && same_token(std::string_view(req.query).substr(6))) {
      respond(fd, 302, "Found", "", "",
              "Set-Cookie: morvane_e2e=" + g_token + "; HttpOnly; SameSite=Strict; Path=/\r\nLocation: /\r\n");
    } else {
      respond(fd, 403, "Forbidden", "text/plain", "forbidden");
    }
  } else if (!authorised(req)) {
    respond(fd, 403, "Forbidden", "text/plain", "forbidden");
  } else if (req.path.starts_with("/__ipc/invoke/") && req.method == "POST") {
    const std::string name = percent_decode(req.path.substr(std::string_view("/__ipc/invoke/").size()));
    const bool bytes = !req.content_type.starts_with("application/json");
    auto [index, script] = script_for(name, req.body, bytes);
    if (script) {
      const Json args = bytes ? Json(nullptr) : Json::parse(req.body, nullptr, false);
      const std::string answer = play_script(*script, args);
      note_answer(index, answer);
      respond(fd, 200, "OK", "application/json", answer);
      ::close(fd);
      return;
    }
    auto done = std::make_shared<std::promise<std::string>>();
    handle_call(
        *g_host, name, req.body, "main", [done](std::string text) { done->set_value(std::move(text)); }, bytes);
    const std::string answer = done->get_future().get();
    note_answer(index, answer);
    respond(fd, 200, "OK", "application/json", answer);
  } else if (req.path == "/__ipc/events" && req.method == "GET") {
    serve_events(fd);
  } else if (req.path == "/__test/emit" && req.method == "POST") {
    try {
      const Json body = Json::parse(req.body);
      const std::string event = body.at("event").get<std::string>();
      if (!valid_event_name(event)) throw std::invalid_argument("illegal event name");
      g_host->emit(event, to_text(body.at("payload")));
      respond(fd, 204, "No Content", "", "");
    } catch (const std::exception& e) {
      respond(fd, 400, "Bad Request", "text/plain", e.what());
    }
  } else if (req.path == "/__test/progress" && req.method == "POST") {
    try {
      const Json body = Json::parse(req.body);
      report_progress(*g_host, body.at("event").get<std::string>(), body.at("percent").get<uint32_t>(),
                      body.value("stage", std::string()));
      respond(fd, 204, "No Content", "", "");
    } catch (const std::exception& e) {
      respond(fd, 400, "Bad Request", "text/plain", e.what());
    }
  } else if (req.path == "/__test/dialog" && req.method == "POST") {
    const Json body = Json::parse(req.body, nullptr, false);
    const Json answer = body.is_object() ? body.value("answer", Json(nullptr)) : Json(nullptr);
    g_host->script_dialog_answer(answer.is_string() ? std::optional<std::string>(answer.get<std::string>())
                                                    : std::nullopt);
    respond(fd, 204, "No Content", "", "");
  } else if (req.path == "/__test/script" && req.method == "POST") {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("command") || !body.at("command").is_string()) {
      respond(fd, 400, "Bad Request", "text/plain", "a script names its command");
    } else {
      std::lock_guard lock(g_script_mutex);
      const std::string command = body.at("command").get<std::string>();
      if (body.size() == 1)
        g_scripts.erase(command);
      else
        g_scripts[command] = body;
      respond(fd, 204, "No Content", "", "");
    }
  } else if (req.path == "/__test/feed" && req.method == "POST") {
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("path") || !body.at("path").is_string()) {
      respond(fd, 400, "Bad Request", "text/plain", "a feed names its path");
    } else {
      std::lock_guard lock(g_script_mutex);
      g_feeds[body.at("path").get<std::string>()] = {body.value("status", 200), body.value("body", std::string())};
      respond(fd, 204, "No Content", "", "");
    }
  } else if (req.path.starts_with("/__feed/") && req.method == "GET") {
    std::pair<int, std::string> feed{404, "not found"};
    {
      std::lock_guard lock(g_script_mutex);
      auto it = g_feeds.find(req.path.substr(std::string_view("/__feed").size()));
      if (it != g_feeds.end()) feed = it->second;
    }
    respond(fd, feed.first, feed.first == 200 ? "OK" : "Status", "application/json", feed.second);
  } else if (req.path == "/__test/calls") {
    std::lock_guard lock(g_script_mutex);
    respond(fd, 200, "OK", "application/json", to_text(g_calls));
  } else if (req.path == "/__test/record") {
    respond(fd, 200, "OK", "application/json", to_text(g_host->record()));
  } else if (req.path == "/__test/state") {
    respond(fd, 200, "OK", "application/json", to_text(Json{{"cancel", cancel_requested()}}));
  } else if (req.method == "GET") {
    auto served = serve_asset(FRONTEND_ASSETS, req.path, g_csp);
    if (!served) {
      respond(fd, 404, "Not Found", "text/plain", "not found");
    } else {
      std::string extra;
      if (!served->csp.empty()) extra = "Content-Security-Policy: " + served->csp + "\r\n";
      respond(fd, 200, "OK", served->content_type, served->body, extra);
    }
  } else {
    respond(fd, 405, "Method Not Allowed", "text/plain", "method not allowed");
  }
  ::close(fd);
}

}  // namespace

int main() {
  unsigned char random[16];
  if (getrandom(random, sizeof random, 0) != sizeof random) return 1;
  for (unsigned char b : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    g_token += hex;
  }
  g_csp = content_security_policy();
  static testing::RecordingHost host;
  g_host = &host;
  host.on_event = [](const testing::RecordingHost::Event& e) { broadcast(bridge_event(e.name, e.payload)); };

  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 64) != 0) {
    std::perror("morvane-ui-e2e-server");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("listening http://127.0.0.1:%u %s\n", ntohs(addr.sin_port), g_token.c_str());
  std::fflush(stdout);
  for (;;) {
    int fd = ::accept(server, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(handle, fd).detach();
  }
}
