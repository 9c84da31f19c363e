// A client of OpenVPN's management interface over its Unix socket, on GIO's streams: real-time
// notifications go to one handler, commands are answered in the order they were sent.
#pragma once

#include <gio/gio.h>

#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "appcore/data/vpn/open_vpn_management_message.h"
#include "appcore/platform/async/task.h"

namespace velmora {

// OpenVPN answered a command with "ERROR: ...".
class ManagementCommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The connection ended before the reply came.
class ManagementConnectionClosed : public std::runtime_error {
 public:
  ManagementConnectionClosed() : std::runtime_error("the management connection has ended") {}
};

class OpenVpnManagementClient : public std::enable_shared_from_this<OpenVpnManagementClient> {
 public:
  using MessageHandler = std::function<void(const ManagementMessage&)>;
  using ClosedHandler = std::function<void()>;

  // Connects to the socket.  Fails with GErrorException: G_IO_ERROR_NOT_FOUND when there is no
  // socket, G_IO_ERROR_CONNECTION_REFUSED when nothing listens on it (a tunnel that died),
  // G_IO_ERROR_PERMISSION_DENIED when it is not this user's.
  static Task<std::shared_ptr<OpenVpnManagementClient>> connect(std::string socketPath);
  ~OpenVpnManagementClient();
  OpenVpnManagementClient(const OpenVpnManagementClient&) = delete;
  OpenVpnManagementClient& operator=(const OpenVpnManagementClient&) = delete;

  // Real-time notifications (and, while no command waits, stray reply lines) go to `onMessage`;
  // `onClosed` is called once when the connection ends, by either side.  Reading starts here.
  void start(MessageHandler onMessage, ClosedHandler onClosed);

  // Sends one command line and yields its reply: the text after "SUCCESS:" or, for a
  // multi-line reply, its lines up to "END".  Throws ManagementCommandError or
  // ManagementConnectionClosed.  `logged` is what the log may show of it (never a secret).
  Task<std::vector<std::string>> command(std::string line, bool multiLine = false);

  // Ends the connection; pending commands fail with ManagementConnectionClosed.
  void close();
  bool isClosed() const { return closed_; }

 private:
  struct Pending;
  explicit OpenVpnManagementClient(GSocketConnection* connection);
  Task<void> _readLoop();
  Task<void> _writeLoop();
  void _onLine(const std::string& line);
  void _finish();

  GSocketConnection* connection_;
  GDataInputStream* input_;
  GOutputStream* output_;
  MessageHandler onMessage_;
  ClosedHandler onClosed_;
  std::deque<std::shared_ptr<Pending>> pending_;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  bool reading_ = false;
  bool closed_ = false;
  bool finished_ = false;
};

}  // namespace velmora
