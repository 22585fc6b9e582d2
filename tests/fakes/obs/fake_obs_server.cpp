#include "fakes/obs/fake_obs_server.h"

#include <openssl/sha.h>

#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <future>
#include <random>

namespace kelvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

std::string b64(const std::string& bytes) {
  std::string out(beast::detail::base64::encoded_size(bytes.size()), '\0');
  out.resize(beast::detail::base64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

std::string sha(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

std::string random_b64() {
  std::random_device rd;
  std::string bytes(32, '\0');
  for (auto& c : bytes) c = static_cast<char>(rd() & 0xff);
  return b64(bytes);
}

}  // namespace

struct FakeObsServer::Session : std::enable_shared_from_this<Session> {
  Session(FakeObsServer& s, tcp::socket socket) : server(s), ws(std::move(socket)) {}

  FakeObsServer& server;
  websocket::stream<tcp::socket> ws;
  beast::flat_buffer buffer;
  std::deque<std::string> queue;
  bool writing = false;
  bool identified = false;
  std::string salt, challenge;

  void start() {
    ws.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json");
    }));
    ws.read_message_max(64 * 1024 * 1024);
    ws.async_accept([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->on_accepted();
    });
  }

  void on_accepted() {
    const auto& o = server.options_;
    if (o.silent_hello) return read();
    if (o.garbage_hello) {
      send("this is {not json");
      return read();
    }
    if (o.hello) {
      send(o.hello->dump());
      return read();
    }
    json d = {{"obsStudioVersion", o.obs_version}, {"obsWebSocketVersion", o.websocket_version}, {"rpcVersion", 1}};
    if (o.password) {
      salt = random_b64();
      challenge = random_b64();
      d["authentication"] = {{"challenge", challenge}, {"salt", salt}};
    }
    send(json{{"op", 0}, {"d", d}}.dump());
    read();
  }

  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      std::string text = beast::buffers_to_string(self->buffer.data());
      self->buffer.consume(self->buffer.size());
      if (self->on_message(text)) self->read();
    });
  }

  // False when the session was closed.
  bool on_message(const std::string& text) {
    json msg = json::parse(text, nullptr, false);
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("op")) return close(4002);
    int op = msg["op"].is_number_integer() ? msg["op"].get<int>() : -1;
    json d = msg.contains("d") ? msg["d"] : json::object();
    if (!identified) {
      if (op != 1) return close(4007);
      {
        std::lock_guard lk(server.mutex_);
        server.last_identify_ = d;
      }
      if (server.options_.password) {
        std::string expected = b64(sha(b64(sha(*server.options_.password + salt)) + challenge));
        if (!d.contains("authentication") || d["authentication"] != expected) return close(4009);
      }
      identified = true;
      ++server.identified_;
      send(json{{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}}.dump());
      return true;
    }
    if (op != 6) return true;
    {
      std::lock_guard lk(server.mutex_);
      server.requests_.push_back(d);
    }
    if (server.options_.silent_after_identified) return true;
    std::string type = d.value("requestType", "");
    json data = d.contains("requestData") ? d["requestData"] : json::object();
    Reply reply = server.answer(type, data);
    if (reply.silent) return true;
    json status = {{"result", reply.ok}, {"code", reply.code}};
    json rd = {{"requestType", type}, {"requestId", d.value("requestId", "")}, {"requestStatus", status}};
    if (reply.ok) rd["responseData"] = reply.data;
    send(json{{"op", 7}, {"d", rd}}.dump());
    return true;
  }

  bool close(std::uint16_t code) {
    ws.async_close(websocket::close_reason(code), [self = shared_from_this()](beast::error_code) {});
    return false;
  }

  void send(std::string text) {
    queue.push_back(std::move(text));
    if (!writing) write_next();
  }

  void write_next() {
    writing = true;
    ws.async_write(asio::buffer(queue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queue.pop_front();
      if (ec) self->queue.clear();
      if (self->queue.empty())
        self->writing = false;
      else
        self->write_next();
    });
  }

  void drop() {
    beast::error_code ec;
    ws.next_layer().close(ec);
  }
};

FakeObsServer::FakeObsServer() : FakeObsServer(Options{}) {}

FakeObsServer::FakeObsServer(Options options) : options_(std::move(options)), acceptor_(io_) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(ep.protocol());
  acceptor_.bind(ep);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  start_accept();
  thread_ = std::thread([this] {
    auto work = asio::make_work_guard(io_);
    io_.run();
  });
}

FakeObsServer::~FakeObsServer() {
  std::promise<void> closed;
  asio::post(io_, [this, &closed] {
    beast::error_code ec;
    acceptor_.close(ec);
    std::lock_guard lk(mutex_);
    for (auto& s : sessions_) s->drop();
    closed.set_value();
  });
  closed.get_future().wait();
  io_.stop();
  thread_.join();
  sessions_.clear();
}

void FakeObsServer::start_accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    auto s = std::make_shared<Session>(*this, std::move(socket));
    {
      std::lock_guard lk(mutex_);
      sessions_.push_back(s);
    }
    s->start();
    start_accept();
  });
}

void FakeObsServer::on_request(const std::string& type, Handler handler) {
  std::lock_guard lk(mutex_);
  handlers_[type] = std::move(handler);
}

void FakeObsServer::add_scene_item(const std::string& scene_name, const std::string& scene_uuid, std::int64_t item_id,
                                   const std::string& source_name) {
  std::lock_guard lk(mutex_);
  items_.push_back(Item{scene_name, scene_uuid, source_name, item_id});
}

void FakeObsServer::add_group_item(const std::string& group_name, std::int64_t item_id,
                                   const std::string& source_name) {
  std::lock_guard lk(mutex_);
  items_.push_back(Item{group_name, "uuid-" + group_name, source_name, item_id, true});
}

FakeObsServer::Reply FakeObsServer::answer(const std::string& type, const json& data) {
  Handler handler;
  std::vector<Item> items;
  {
    std::lock_guard lk(mutex_);
    if (auto it = handlers_.find(type); it != handlers_.end()) handler = it->second;
    items = items_;
  }
  if (handler) return handler(data);
  if (auto output = answer_output(type)) return *output;
  if (type == "GetVersion") {
    return Reply{true, 100,
                 {{"obsVersion", options_.obs_version},
                  {"obsWebSocketVersion", options_.websocket_version},
                  {"rpcVersion", 1},
                  {"availableRequests", {"GetVersion", "GetSceneItemList", "GetSceneItemSource"}},
                  {"supportedImageFormats", {"png", "jpg"}},
                  {"platform", "debian"},
                  {"platformDescription", "Debian GNU/Linux 12"}}};
  }
  if (type == "GetSceneItemSource" && !options_.legacy_51) {
    if (!data.contains("sceneItemId")) return Reply{false, 300};
    for (const auto& i : items) {
      bool scene = (data.contains("sceneUuid") && data["sceneUuid"] == i.scene_uuid) ||
                   (data.contains("sceneName") && data["sceneName"] == i.scene_name);
      if (scene && data["sceneItemId"] == i.id)
        return Reply{true, 100, {{"sourceName", i.source_name}, {"sourceUuid", "uuid-" + i.source_name}}};
    }
    return Reply{false, 600};
  }
  if (type == "GetSceneItemList" || type == "GetGroupSceneItemList") {
    bool groups = type == "GetGroupSceneItemList";
    json list = json::array();
    bool found = false;
    for (const auto& i : items) {
      if (!data.contains("sceneName") || data["sceneName"] != i.scene_name) continue;
      if (i.in_group != groups) return Reply{false, 602};
      found = true;
      json entry = {{"sceneItemId", i.id}, {"sourceName", i.source_name}, {"sceneItemEnabled", true}};
      if (!options_.legacy_51) entry["sourceUuid"] = "uuid-" + i.source_name;
      list.push_back(entry);
    }
    if (!found) return Reply{false, 600};
    return Reply{true, 100, {{"sceneItems", list}}};
  }
  return Reply{false, 204};
}

namespace {

// An output request of obs-websocket 5 against one output's state.
struct OutputRequests {
  const char* start;
  const char* stop;
  const char* toggle;
  const char* status;
  const char* event;
};
constexpr OutputRequests kStream{"StartStream", "StopStream", "ToggleStream", "GetStreamStatus", "StreamStateChanged"};
constexpr OutputRequests kVirtualCam{"StartVirtualCam", "StopVirtualCam", "ToggleVirtualCam", "GetVirtualCamStatus",
                                     "VirtualcamStateChanged"};

}  // namespace

std::optional<FakeObsServer::Reply> FakeObsServer::answer_output(const std::string& type) {
  for (const auto* o : {&kStream, &kVirtualCam}) {
    if (type != o->start && type != o->stop && type != o->toggle && type != o->status) continue;
    bool& active = o == &kStream ? streaming_ : virtual_cam_;
    bool now = false;
    {
      std::lock_guard lk(mutex_);
      if (type == o->status) return Reply{true, 100, {{"outputActive", active}}};
      if (type == o->start && active) return Reply{false, 500};
      if (type == o->stop && !active) return Reply{false, 501};
      active = !active;
      now = active;
    }
    push_event(o->event, {{"outputActive", now},
                          {"outputState", now ? "OBS_WEBSOCKET_OUTPUT_STARTED" : "OBS_WEBSOCKET_OUTPUT_STOPPED"}});
    if (type == o->toggle) return Reply{true, 100, {{"outputActive", now}}};
    return Reply{};
  }
  return std::nullopt;
}

bool FakeObsServer::streaming() const {
  std::lock_guard lk(mutex_);
  return streaming_;
}

bool FakeObsServer::virtual_cam_active() const {
  std::lock_guard lk(mutex_);
  return virtual_cam_;
}

void FakeObsServer::push_event(const std::string& type, json data, int intent) {
  push_message({{"op", 5}, {"d", {{"eventType", type}, {"eventIntent", intent}, {"eventData", std::move(data)}}}});
}

void FakeObsServer::push_message(const json& message) {
  asio::post(io_, [this, text = message.dump()] {
    std::lock_guard lk(mutex_);
    for (auto& s : sessions_)
      if (s->identified) s->send(text);
  });
}

void FakeObsServer::drop_connections() {
  asio::post(io_, [this] {
    std::lock_guard lk(mutex_);
    for (auto& s : sessions_) s->drop();
  });
}

std::size_t FakeObsServer::identified_count() const { return identified_.load(); }

std::size_t FakeObsServer::connection_count() const {
  std::lock_guard lk(mutex_);
  return sessions_.size();
}

std::vector<json> FakeObsServer::requests() const {
  std::lock_guard lk(mutex_);
  return requests_;
}

std::vector<json> FakeObsServer::requests_of(const std::string& type) const {
  std::lock_guard lk(mutex_);
  std::vector<json> out;
  for (const auto& r : requests_)
    if (r.value("requestType", "") == type) out.push_back(r);
  return out;
}

std::optional<json> FakeObsServer::last_identify() const {
  std::lock_guard lk(mutex_);
  return last_identify_;
}

}  // namespace kelvane::testing
