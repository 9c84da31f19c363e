// GSubprocess-backed child processes with line-wise, UTF-8-safe output and an exit that
// waits for end-of-file on every pipe.
#include "appcore/platform/process/gio_process.h"

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <utility>

#include "appcore/platform/async/gio_await.h"

namespace velmora {

// A '\r' ends the line at once and sets afterCr_, so a '\n' right after it is swallowed. afterCr_
// lasts across calls, so a "\r\n" split between two chunks still gives one line end. For example,
// "a\r\nb\n" gives "a" and "b".
void LineSplitter::feed(std::string_view chunk, std::vector<std::string>& out) {
  for (char c : chunk) {
    if (c == '\n') {
      // With afterCr_ set, this '\n' is the second half of "\r\n", and that line was already
      // emitted at the '\r'.
      if (!afterCr_) out.push_back(std::exchange(pending_, {}));
      afterCr_ = false;
    } else if (c == '\r') {
      out.push_back(std::exchange(pending_, {}));
      afterCr_ = true;
    } else {
      afterCr_ = false;
      pending_.push_back(c);
      // The cut piece is emitted as a line, and the rest starts a new one. For example, 70000
      // bytes and then '\n' give a line of 65536 bytes and a line of 4464 bytes.
      if (pending_.size() >= kMaxLine) out.push_back(std::exchange(pending_, {}));
    }
  }
}

// A trailing line end has already emptied pending_, so no empty line is added here. Clearing
// afterCr_ lets a later '\n' count as a line end again.
void LineSplitter::finish(std::vector<std::string>& out) {
  if (!pending_.empty()) out.push_back(std::exchange(pending_, {}));
  afterCr_ = false;
}

// Valid input is copied as it is. Otherwise GLib builds a repaired, newly allocated copy, which is
// copied into the result and then freed with g_free.
std::string toValidUtf8(std::string_view bytes) {
  if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return std::string(bytes);
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

namespace {

// One output pipe: lines wait in a backlog until the first listener arrives.
struct LineChannel {
  GInputStream* stream = nullptr;  // owned by the GSubprocess
  LineSplitter splitter;
  std::map<int, StartedProcess::LineHandler> listeners;
  // Lines are kept here only until the first listen(). After that, everListened stays true, so
  // lines that arrive while no one listens are dropped, not kept.
  std::vector<std::string> backlog;
  bool everListened = false;
  bool eof = false;
  // Ids only grow, so the id of a cancelled subscription is never given out again.
  int nextId = 1;

  void deliver(std::vector<std::string> lines) {
    for (auto& raw : lines) {
      std::string line = toValidUtf8(raw);
      if (!everListened) {
        backlog.push_back(std::move(line));
        continue;
      }
      auto snapshot = listeners;  // a handler may cancel a subscription
      for (auto& [id, handler] : snapshot) {
        // This skips a handler whose subscription an earlier handler cancelled while the same line
        // was being delivered.
        if (listeners.count(id)) handler(line);
      }
    }
  }
};

class GioProcess : public StartedProcess, public std::enable_shared_from_this<GioProcess> {
 public:
  explicit GioProcess(GSubprocess* process) : process_(process) {
    out_.stream = g_subprocess_get_stdout_pipe(process_);
    err_.stream = g_subprocess_get_stderr_pipe(process_);
    const char* id = g_subprocess_get_identifier(process_);
    // pid_ stays 0 when GIO gives no identifier.
    pid_ = id ? atoi(id) : 0;
  }
  // Releases the reference that g_subprocess_newv returned.
  ~GioProcess() override { g_object_unref(process_); }

  // Starts the reads and the wait; they hold the object alive until the process is over.
  void begin() {
    readNext(&out_);
    readNext(&err_);
    // This heap-held shared_ptr keeps the object alive until the wait callback takes it back into
    // a unique_ptr and drops it.
    auto* hold = new std::shared_ptr<GioProcess>(shared_from_this());
    g_subprocess_wait_async(
        process_, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<GioProcess>> self(
              static_cast<std::shared_ptr<GioProcess>*>(data));
          GSubprocess* p = G_SUBPROCESS(source);
          g_subprocess_wait_finish(p, res, nullptr);
          // For example, exit(3) gives 3, death by SIGKILL (9) gives -9, and any other outcome
          // gives -1. The wait's error is ignored, and the status alone decides.
          int code = g_subprocess_get_if_exited(p)     ? g_subprocess_get_exit_status(p)
                     : g_subprocess_get_if_signaled(p) ? -g_subprocess_get_term_sig(p)
                                                       : -1;
          (*self)->status_ = code;
          (*self)->maybeFinish();
        },
        hold);
  }

  int pid() const override { return pid_; }
  Subscription listenStdout(LineHandler h) override { return listen(out_, std::move(h)); }
  Subscription listenStderr(LineHandler h) override { return listen(err_, std::move(h)); }

  void onExit(ExitHandler handler) override {
    if (!finished_) {
      // Queued handlers are called by maybeFinish, in the order they were added.
      exitHandlers_.push_back(std::move(handler));
      return;
    }
    // Already over: report from the loop, like a late event, never from inside the caller.
    auto* call = new std::pair<ExitHandler, int>(std::move(handler), *status_);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* c = static_cast<std::pair<ExitHandler, int>*>(data);
          c->first(c->second);
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<std::pair<ExitHandler, int>*>(data); });
  }

  Task<void> writeStdin(std::string bytes) override {
    GOutputStream* in = g_subprocess_get_stdin_pipe(process_);
    // keep holds the object, and so the stdin pipe, alive while the coroutine is suspended. The
    // lambdas capture in and bytes by reference, and both live in the coroutine frame.
    auto keep = shared_from_this();
    auto result = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
      g_output_stream_write_all_async(in, bytes.data(), bytes.size(), G_PRIORITY_DEFAULT, c, cb,
                                      ud);
    });
    GError* error = nullptr;
    g_output_stream_write_all_finish(in, result.get(), nullptr, &error);
    throwIfError(error);
    // The flush runs only after write_all succeeded, because throwIfError has already thrown on a
    // failed write.
    result = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
      g_output_stream_flush_async(in, G_PRIORITY_DEFAULT, c, cb, ud);
    });
    g_output_stream_flush_finish(in, result.get(), &error);
    throwIfError(error);
  }

  // Closing the pipe gives the child end-of-file on its standard input.
  Task<void> closeStdin() override {
    GOutputStream* in = g_subprocess_get_stdin_pipe(process_);
    auto keep = shared_from_this();
    auto result = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer ud) {
      g_output_stream_close_async(in, G_PRIORITY_DEFAULT, c, cb, ud);
    });
    GError* error = nullptr;
    g_output_stream_close_finish(in, result.get(), &error);
    throwIfError(error);
  }

 private:
  Subscription listen(LineChannel& channel, LineHandler handler) {
    int id = channel.nextId++;
    channel.listeners.emplace(id, std::move(handler));
    if (!channel.everListened) {
      channel.everListened = true;
      // The first listener gets the backlog right away, before listen() returns. Later listeners
      // get only new lines.
      channel.deliver(std::exchange(channel.backlog, {}));
    }
    std::weak_ptr<GioProcess> weak = weak_from_this();
    LineChannel* ch = &channel;
    return Subscription([weak, ch, id] {
      // ch points into this object, so it is used only while the weak pointer can still lock it.
      // After the object is gone, cancelling does nothing.
      if (auto self = weak.lock()) ch->listeners.erase(id);
    });
  }

  // self is a strong reference, so the object lives as long as a read is pending.
  struct ReadOp {
    std::shared_ptr<GioProcess> self;
    LineChannel* channel;
  };

  void readNext(LineChannel* channel) {
    auto* op = new ReadOp{shared_from_this(), channel};
    // Each completed chunk starts the next read, so each pipe has one read pending at a time.
    // Reading goes on whether or not anyone listens.
    g_input_stream_read_bytes_async(
        channel->stream, 8192, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<ReadOp> op(static_cast<ReadOp*>(data));
          GError* error = nullptr;
          GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), res, &error);
          std::vector<std::string> lines;
          gsize size = 0;
          const char* chunk =
              bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
          // A chunk of zero bytes means end of file.
          if (bytes && size > 0) {
            op->channel->splitter.feed(std::string_view(chunk, size), lines);
            g_bytes_unref(bytes);
            op->channel->deliver(std::move(lines));
            op->self->readNext(op->channel);
            return;
          }
          // End of file, or a read error (which ends this pipe just the same).
          if (bytes) g_bytes_unref(bytes);
          if (error) g_error_free(error);
          op->channel->splitter.finish(lines);
          op->channel->deliver(std::move(lines));
          op->channel->eof = true;
          op->self->maybeFinish();
        },
        op);
  }

  // The status and the two end-of-files can arrive in any order, and the last of them triggers the
  // handlers. finished_ makes sure they run at most once.
  void maybeFinish() {
    if (finished_ || !status_ || !out_.eof || !err_.eof) return;
    finished_ = true;
    // The list is moved out first, and later onExit calls go the idle route because finished_ is
    // already set.
    auto handlers = std::exchange(exitHandlers_, {});
    for (auto& h : handlers) h(*status_);
  }

  GSubprocess* process_;
  int pid_ = 0;
  LineChannel out_;
  LineChannel err_;
  std::optional<int> status_;
  bool finished_ = false;
  std::vector<ExitHandler> exitHandlers_;
};

}  // namespace

std::shared_ptr<StartedProcess> spawnProcess(const std::vector<std::string>& argv) {
  // A child that ends before reading its input must fail our write with EPIPE, not end
  // this program with SIGPIPE.
  static const bool sigpipeIgnored = [] {
    struct sigaction current {};
    // Only the default disposition is replaced. A handler or ignore setting already installed by
    // the program is kept.
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      signal(SIGPIPE, SIG_IGN);
    }
    return true;
  }();
  (void)sigpipeIgnored;

  std::vector<const gchar*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  // g_subprocess_newv needs a null-terminated array. The pointers stay valid while argv lives.
  args.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* p = g_subprocess_newv(
      args.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                    G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &error);
  throwIfError(error);
  auto process = std::make_shared<GioProcess>(p);
  // begin() runs only after make_shared, because shared_from_this needs an owning shared_ptr, and
  // that does not exist yet in the constructor.
  process->begin();
  return process;
}

}  // namespace velmora
