// Talking to OpenVPN's management socket.
#include "appcore/data/vpn/open_vpn_management_client.h"

#include <gio/gunixsocketaddress.h>

#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/async/spawn.h"
#include "appcore/util/log_line.h"

namespace velmora {

// One outstanding command: it collects reply lines and hands them once to the awaiting coroutine
// through resolve or reject.
struct OpenVpnManagementClient::Pending {
  bool multiLine = false;
  std::vector<std::string> lines;
  std::function<void(std::vector<std::string>)> resolve;
  std::function<void(std::exception_ptr)> reject;
  // Makes succeed and fail act only once, so a reply and close() cannot both settle the same
  // command.
  bool settled = false;

  void succeed() {
    if (settled) return;
    settled = true;
    if (resolve) resolve(std::move(lines));
  }
  void fail(std::exception_ptr e) {
    if (settled) return;
    settled = true;
    if (reject) reject(e);
  }
};

// Connects asynchronously to the Unix socket and wraps the new connection, whose reference passes
// to the client; connect errors are rethrown by throwIfError.
Task<std::shared_ptr<OpenVpnManagementClient>> OpenVpnManagementClient::connect(
    std::string socketPath) {
  using ObjectPtr = std::unique_ptr<void, decltype(&g_object_unref)>;
  ObjectPtr client(g_socket_client_new(), g_object_unref);
  ObjectPtr address(g_unix_socket_address_new(socketPath.c_str()), g_object_unref);
  // A local socket: no proxy lookup, which could wait on the desktop's proxy settings.
  g_socket_client_set_enable_proxy(G_SOCKET_CLIENT(client.get()), FALSE);
  auto result = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
    g_socket_client_connect_async(G_SOCKET_CLIENT(client.get()),
                                  G_SOCKET_CONNECTABLE(address.get()), c, cb, ud);
  });
  GError* error = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect_finish(G_SOCKET_CLIENT(client.get()), result.get(), &error);
  throwIfError(error);
  co_return std::shared_ptr<OpenVpnManagementClient>(new OpenVpnManagementClient(connection));
}

// The connection's reference is taken over, the data stream refs the raw input itself, and the
// output stream is ref'd here, so the destructor's three unrefs balance.
OpenVpnManagementClient::OpenVpnManagementClient(GSocketConnection* connection)
    : connection_(connection),
      input_(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)))),
      output_(
          G_OUTPUT_STREAM(g_object_ref(g_io_stream_get_output_stream(G_IO_STREAM(connection))))) {
  // ANY accepts \n, \r\n or \r, so a line ending in \r\n yields no trailing \r.
  g_data_input_stream_set_newline_type(input_, G_DATA_STREAM_NEWLINE_TYPE_ANY);
}

OpenVpnManagementClient::~OpenVpnManagementClient() {
  if (!closed_) g_socket_close(g_socket_connection_get_socket(connection_), nullptr);
  g_object_unref(output_);
  g_object_unref(input_);
  g_object_unref(connection_);
}

// Handlers are replaced on every call, but the read loop starts only once. A client already closed
// starts no reading, and because _finish has already run, it never calls the new onClosed.
void OpenVpnManagementClient::start(MessageHandler onMessage, ClosedHandler onClosed) {
  onMessage_ = std::move(onMessage);
  onClosed_ = std::move(onClosed);
  if (reading_ || closed_) return;
  reading_ = true;
  spawn(_readLoop(), "OpenVpnManagementClient read");
}

Task<void> OpenVpnManagementClient::_readLoop() {
  // self keeps the client alive across each awaited read, even if every other owner lets go.
  auto self = shared_from_this();
  while (!closed_) {
    auto result = co_await gioCall([this](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
      g_data_input_stream_read_line_async(input_, G_PRIORITY_DEFAULT, c, cb, ud);
    });
    GError* error = nullptr;
    gsize length = 0;
    char* line = g_data_input_stream_read_line_finish_utf8(input_, result.get(), &length, &error);
    // A read error or the end of the stream ends the loop; either way close() runs, failing
    // pending commands and calling onClosed.
    if (error) {
      if (!closed_) logLine(std::string("VPN ERR: management interface: ") + error->message);
      g_error_free(error);
      break;
    }
    if (line == nullptr) break;  // end of file: OpenVPN has gone
    std::string text(line, length);
    g_free(line);
    _onLine(text);
  }
  close();
}

void OpenVpnManagementClient::_onLine(const std::string& line) {
  ManagementMessage message = parseManagementLine(line);
  using Type = ManagementMessage::Type;
  // Lines starting with '>' are notifications and never answer a command, even while one waits.
  const bool realTime = !line.empty() && line.front() == '>';
  // Other lines belong to the oldest pending command, since replies come in the order the commands
  // were sent.
  if (!realTime && !pending_.empty()) {
    std::shared_ptr<Pending> front = pending_.front();
    if (message.type == Type::kError) {
      pending_.pop_front();
      front->fail(std::make_exception_ptr(ManagementCommandError(message.text)));
      return;
    }
    // A single-line command is settled only by SUCCESS or ERROR; any other line while it waits
    // falls through to onMessage.
    if (!front->multiLine) {
      if (message.type == Type::kSuccess) {
        pending_.pop_front();
        front->lines.push_back(message.text);
        front->succeed();
        return;
      }
    } else if (message.type == Type::kEnd) {
      pending_.pop_front();
      front->succeed();
      return;
    } else {
      // The raw line is kept, not the parsed text, so a multi-line reply such as a state line
      // reaches the caller with all its comma-separated fields.
      front->lines.push_back(line);
      return;
    }
  }
  if (onMessage_) onMessage_(message);
}

// The reply slot is queued before the bytes, so _onLine pairs replies in sending order; a write
// loop is spawned only if none is running.
Task<std::vector<std::string>> OpenVpnManagementClient::command(std::string line, bool multiLine) {
  if (closed_) throw ManagementConnectionClosed();
  auto pending = std::make_shared<Pending>();
  pending->multiLine = multiLine;
  pending_.push_back(pending);
  outbox_.push_back(std::move(line) + "\n");
  if (!writing_) {
    writing_ = true;
    spawn(_writeLoop(), "OpenVpnManagementClient write");
  }
  // self keeps the client alive until the reply settles the command.
  auto self = shared_from_this();
  // A named awaiter holding no reference: GCC 12 may destroy a temporary of a co_await
  // expression twice.
  Pending* raw = pending.get();
  // resolve and reject are stored in Pending and later called from _onLine or _finish.
  auto reply = fromCallback<std::vector<std::string>>([raw](auto resolve, auto reject) {
    raw->resolve = std::move(resolve);
    raw->reject = std::move(reject);
  });
  std::vector<std::string> lines = co_await std::move(reply);
  co_return lines;
}

Task<void> OpenVpnManagementClient::_writeLoop() {
  auto self = shared_from_this();
  // Writes one queued line at a time, so lines queued during a write are taken by the same loop;
  // after a write error, close() empties the outbox and the loop ends.
  while (!outbox_.empty() && !closed_) {
    std::string bytes = std::move(outbox_.front());
    outbox_.pop_front();
    auto result = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
      g_output_stream_write_all_async(output_, bytes.data(), bytes.size(), G_PRIORITY_DEFAULT, c,
                                      cb, ud);
    });
    GError* error = nullptr;
    g_output_stream_write_all_finish(output_, result.get(), nullptr, &error);
    if (error) {
      g_error_free(error);
      close();
    }
  }
  // Cleared only once the loop ends, so command() spawns a new loop only after this one has
  // drained.
  writing_ = false;
}

// Can be called more than once: the socket is closed once, and _finish guards itself.
void OpenVpnManagementClient::close() {
  if (!closed_) {
    closed_ = true;
    g_socket_close(g_socket_connection_get_socket(connection_), nullptr);
  }
  _finish();
}

void OpenVpnManagementClient::_finish() {
  if (finished_) return;
  finished_ = true;
  auto self = shared_from_this();
  // The queue is moved out before the commands fail, so code resumed by a rejection cannot change
  // the deque this loop iterates.
  auto pending = std::move(pending_);
  pending_.clear();
  outbox_.clear();
  for (auto& p : pending) p->fail(std::make_exception_ptr(ManagementConnectionClosed()));
  // exchange clears onClosed_ before the call, so it runs at most once and frees what it captured.
  if (auto onClosed = std::exchange(onClosed_, nullptr)) onClosed();
}

}  // namespace velmora
