/*
 * Drives a load test against a chat server from one thread and one io_context. TLoadRun creates
 * the clients and connects each; the server's welcome message sets a client's key, the client logs
 * in, and it counts as logged in once it sees a client list. The run then moves through settling,
 * sending and draining, with the Deadline timer ending each phase and a 1 ms Tick timer pacing
 * chat lines. Outgoing frames are appended to per-client buffers and written by one posted flush;
 * incoming bytes are split on NUL into frames. Each relayed line carries its number and send time,
 * feeding per-line counts and a delay histogram that Summarise turns into the result.
 */
#include "LoadGenerator.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "protocol/VOQMessage.h"
#include "protocol/VOQStringUtilities.h"
#include "protocol/voqencryption.h"
#include "users/VOQClientItem.h"

namespace murmo {

namespace asio = boost::asio;
using boost::asio::ip::tcp;
using boost::system::error_code;
using TClock = std::chrono::steady_clock;

namespace {

// Key every client encrypts and decrypts with until the server's welcome message replaces it.
constexpr const char* WelcomeKey = "8.6.4.2";

// Steady-clock time in nanoseconds; only differences between these values mean anything, which is
// how send and receipt times are compared.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch())
      .count();
}

// 24 characters hold any int64_t in decimal (at most 20 with the sign), so to_chars cannot run out
// of room.
void AppendNumber(std::string& Out, int64_t Value) {
  char Digits[24];
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits, Value);
  Out.append(Digits, Result.ptr);
}

// Parses a leading decimal integer and advances Text past it, e.g. "12:345" yields 12 and leaves
// ":345"; on no leading digits or overflow it fails and leaves Text unchanged.
bool ParseNumber(std::string_view& Text, int64_t& Value) {
  const auto Result = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Result.ec != std::errc() || Result.ptr == Text.data()) return false;
  Text.remove_prefix(Result.ptr - Text.data());
  return true;
}

// Delays in microseconds, exact below 1024 and to about 0.2 % above (512 buckets per power of two).
class TDelayHistogram {
 public:
  // 1024 exact buckets for 0..1023, then 512 buckets for each power of two from 2^10 to 2^63 (54
  // of them), so every uint64_t has a bucket.
  TDelayHistogram() : Buckets(1024 + 54 * 512, 0) {}
  void Add(uint64_t Micros) {
    ++Buckets[Index(Micros)];
    ++Count;
    Max = std::max(Max, Micros);
  }
  // The delay below which Fraction of the samples fall.
  double Percentile(double Fraction) const {
    if (Count == 0) return 0;
    // Rank is how many samples must lie at or below the answer, e.g. Count 10 and Fraction 0.99
    // give ceil(9.9) = 10, the largest sample.
    const uint64_t Rank = static_cast<uint64_t>(std::ceil(Fraction * static_cast<double>(Count)));
    uint64_t Seen = 0;
    for (size_t I = 0; I < Buckets.size(); ++I) {
      Seen += Buckets[I];
      // The max with 1 makes Fraction 0 return the lowest occupied bucket; the answer is the
      // bucket's lower bound capped by Max, so it never exceeds a recorded sample.
      if (Seen >= std::max<uint64_t>(Rank, 1))
        return static_cast<double>(std::min(LowerBound(I), Max));
    }
    // Reached only when Rank exceeds Count, as a Fraction above 1 causes.
    return static_cast<double>(Max);
  }
  uint64_t MaxValue() const { return Max; }

 private:
  // Keeps the top 10 bits: Msb is the highest set bit, V >> (Msb - 9) lies in 512..1023, and each
  // Msb from 10 up has its own run of 512 buckets. Example: 1500 has Msb 10, 1500 >> 1 = 750,
  // index 1024 + 238 = 1262.
  static size_t Index(uint64_t V) {
    if (V < 1024) return V;
    const int Msb = 63 - std::countl_zero(V);
    const int Shift = Msb - 9;
    return 1024 + static_cast<size_t>(Msb - 10) * 512 + static_cast<size_t>((V >> Shift) - 512);
  }
  // Inverse of Index down to bucket resolution: 1262 gives octave 0, mantissa 750, and 750 << 1 =
  // 1500; 1501 falls in the same bucket with the same bound.
  static uint64_t LowerBound(size_t I) {
    if (I < 1024) return I;
    const size_t Octave = (I - 1024) / 512;
    const uint64_t Mantissa = (I - 1024) % 512 + 512;
    return Mantissa << (Octave + 1);
  }
  std::vector<uint64_t> Buckets;
  uint64_t Count = 0;
  uint64_t Max = 0;
};

// One simulated chat client: handshake, login, acknowledgements and the chat lines it sends. Owned
// by TLoadRun; lives on its thread.
struct TLoadClient {
  explicit TLoadClient(asio::io_context& Io) : Socket(Io) {}
  tcp::socket Socket;
  int Index = 0;
  std::string Key = WelcomeKey;
  std::string DisplayName;
  // Encrypted frames waiting to be written, each ended by a NUL byte; OutPos is how much of it is
  // already on the socket.
  std::string Out;
  size_t OutPos = 0;
  // Bytes of a frame whose ending NUL has not arrived yet.
  std::string Partial;
  // Number for the next sequenced message; only chat lines use it, starting at 1.
  int32_t NextSeq = 1;
  bool Connected = false;
  bool LoggedIn = false;
  bool Closed = false;
  // A writability wait is pending, so Flush must neither write nor arm another wait.
  bool WriteArmed = false;
  // The client is already listed in TLoadRun::Dirty, which keeps it from being listed twice.
  bool InDirty = false;
};

// Options and Progress are held by reference, so both must outlive the run, as RunLoad's arguments
// do.
class TLoadRun {
 public:
  TLoadRun(const TLoadOptions& Options, const std::function<void(const std::string&)>& Progress)
      : Options(Options), Progress(Progress), Tick(Io), Deadline(Io), Scratch(64 * 1024) {}

  // Clients show as L0, L1, ...; their login names use NamePrefix instead. Io.run returns only
  // once Finish has closed every socket and cancelled the timers so that no handler stays pending.
  TLoadResult Run() {
    const tcp::endpoint Server(asio::ip::make_address(Options.ServerAddress), Options.Port);
    for (int I = 0; I < Options.Clients; ++I) {
      auto Client = std::make_unique<TLoadClient>(Io);
      Client->Index = I;
      Client->DisplayName = "L" + std::to_string(I);
      Clients.push_back(std::move(Client));
    }
    Say("connecting " + std::to_string(Options.Clients) + " clients to " + Options.ServerAddress);
    for (auto& Client : Clients) Connect(*Client, Server);
    Phase = TPhase::Joining;
    Deadline.expires_after(Seconds(Options.JoinSeconds));
    // If the join deadline passes while still joining, the run ends with an error giving how many
    // logged in; Settle cancels this wait, and the aborted handler returns on its error.
    Deadline.async_wait([this](const error_code& Error) {
      if (Error || Phase != TPhase::Joining) return;
      Result.Error = "only " + std::to_string(Result.LoggedIn) + " of " +
                     std::to_string(Options.Clients) + " clients logged in within " +
                     std::to_string(Options.JoinSeconds) + " s";
      Finish();
    });
    Io.run();
    return Summarise();
  }

 private:
  enum class TPhase { Joining, Settling, Sending, Draining, Done };

  // Converts fractional seconds to a timer duration, e.g. 0.25 becomes 250000000 ns.
  static std::chrono::nanoseconds Seconds(double S) {
    return std::chrono::nanoseconds(static_cast<int64_t>(S * 1e9));
  }
  void Say(const std::string& Text) {
    if (Progress) Progress(Text);
  }

  void Connect(TLoadClient& Client, const tcp::endpoint& Server) {
    error_code Error;
    Client.Socket.open(Server.protocol(), Error);
    if (!Options.LocalAddresses.empty() && !Error) {
      const std::string& Local =
          Options.LocalAddresses[Client.Index % Options.LocalAddresses.size()];
      Client.Socket.bind(tcp::endpoint(asio::ip::make_address(Local), 0), Error);
    }
    if (Error) return Lost(Client, "cannot open: " + Error.message());
    Client.Socket.async_connect(Server, [this, &Client](const error_code& Error) {
      if (Phase == TPhase::Done) return;
      if (Error) return Lost(Client, "connect failed: " + Error.message());
      error_code Ignored;
      Client.Socket.set_option(tcp::no_delay(true), Ignored);
      // Reads and writes go straight through read_some and write_some after readiness waits, so
      // they must return would_block rather than stall the single thread.
      Client.Socket.non_blocking(true, Ignored);
      Client.Connected = true;
      ++Result.Connected;
      ArmRead(Client);
    });
  }

  // Idempotent through Closed, and nothing is counted after Finish. Only the first three losses
  // reach Progress. A loss while joining or settling ends the whole run, and only the first such
  // error is kept.
  void Lost(TLoadClient& Client, const std::string& Why) {
    if (Client.Closed) return;
    Client.Closed = true;
    error_code Ignored;
    Client.Socket.close(Ignored);
    if (Phase == TPhase::Done) return;
    ++Result.Dropped;
    if (Result.Dropped <= 3) Say("client " + std::to_string(Client.Index) + " lost: " + Why);
    if ((Phase == TPhase::Joining || Phase == TPhase::Settling) && Result.Error.empty()) {
      Result.Error = "client " + std::to_string(Client.Index) + " lost while joining: " + Why;
      Finish();
    }
  }

  void ArmRead(TLoadClient& Client) {
    // The wait only reports readiness; OnReadable does the read and re-arms.
    Client.Socket.async_wait(tcp::socket::wait_read, [this, &Client](const error_code& Error) {
      if (Error || Client.Closed || Phase == TPhase::Done) return;
      OnReadable(Client);
    });
  }

  void OnReadable(TLoadClient& Client) {
    error_code Error;
    const size_t Count = Client.Socket.read_some(asio::buffer(Scratch), Error);
    // A readiness wake may find nothing to read, so would_block and try_again count as zero bytes
    // rather than a loss; end of stream is reported as the server closing.
    if (Error && Error != asio::error::would_block && Error != asio::error::try_again)
      return Lost(Client, Error == asio::error::eof ? "closed by the server" : Error.message());
    const char* Data = Scratch.data();
    const char* End = Data + Count;
    // A frame wholly inside this read is handled in place; bytes before the first NUL complete
    // what Partial holds; bytes after the last NUL wait in Partial. The loop stops early once a
    // frame has closed the client.
    while (Data < End && !Client.Closed) {
      const char* Zero = static_cast<const char*>(std::memchr(Data, 0, End - Data));
      if (!Zero) {
        Client.Partial.append(Data, End);
        break;
      }
      if (Client.Partial.empty()) {
        HandleFrame(Client, std::string_view(Data, Zero - Data));
      } else {
        Client.Partial.append(Data, Zero);
        const std::string Frame = std::move(Client.Partial);
        // The moved-from Partial has unspecified contents, so it is emptied before later reads
        // append to it.
        Client.Partial.clear();
        HandleFrame(Client, Frame);
      }
      Data = Zero + 1;
    }
    if (!Client.Closed) ArmRead(Client);
    // Received lines may have completed and freed room in the in-flight window, so saturated mode
    // tops it up now instead of at the next tick.
    if (Phase == TPhase::Sending && Options.Rate <= 0) SendSaturated();
    // Acknowledgements queued while handling frames go out in the posted flush.
    ScheduleFlush();
  }

  void HandleFrame(TLoadClient& Client, std::string_view Frame) {
    // One message reused for every frame: its payload keeps its storage from frame to frame.
    TVOQMessage& Msg = Received;
    // A frame that fails to decrypt or parse is counted as bad and skipped, as is one with message
    // type 0.
    try {
      Msg.Channel = 0;
      Msg.FromString(VOQDecrypt(Frame, Client.Key));
    } catch (const std::exception&) {
      ++Result.BadFrames;
      return;
    }
    if (Msg.MessageType == 0) {
      ++Result.BadFrames;
      return;
    }
    // Acknowledged before the message is acted on, with its sequence number as decimal text, sent
    // unsequenced.
    if (Msg.SequenceType == stAckRequested) {
      std::string Number;
      AppendNumber(Number, Msg.SequenceNumber);
      Send(Client, mtAcknowledge, Number, false);
    }
    switch (Msg.MessageType) {
      case mtWelcome: {
        // The key is the welcome data up to its first comma, or all of it when there is none; the
        // login below is already encrypted with it because Send reads Client.Key.
        Client.Key = Msg.Data.substr(0, Msg.Data.find(','));
        TVOQCLientItem Me;
        Me.Name = Options.NamePrefix + std::to_string(Client.Index);
        Me.DisplayName = Client.DisplayName;
        Me.ClientType = ctC;
        Me.IPAddress = Client.Key;
        Me.Channel = Options.Room;
        Send(Client, mtLogin, Me.ToLoginDataString(), false);
        break;
      }
      case mtClientList:
        // Only a client's first client list counts; when the count reaches Options.Clients,
        // settling begins.
        if (!Client.LoggedIn) {
          Client.LoggedIn = true;
          if (++Result.LoggedIn == Options.Clients) Settle();
        }
        break;
      case mtChatLine:
        Delivered(Msg.Data);
        break;
      case mtDisconnect:
      case mtShutdown:
      case mtReconnect:
        Lost(Client, "told to leave (type " + std::to_string(Msg.MessageType) + ")");
        break;
      default:
        break;
    }
  }

  // A chat line "<display name>,<line id>:<send time ns>:<padding>" from one of the senders.
  void Delivered(std::string_view Data) {
    const size_t Comma = Data.find(',');
    if (Comma == std::string_view::npos) return;
    std::string_view Text = Data.substr(Comma + 1);
    int64_t Line = 0, SentNs = 0;
    if (!ParseNumber(Text, Line) || Text.empty() || Text[0] != ':') return;
    Text.remove_prefix(1);
    if (!ParseNumber(Text, SentNs) || Line < 0 || static_cast<uint64_t>(Line) >= LineCounts.size())
      return;
    ++Result.Delivered;
    LastReceiptNs = NowNs();
    // Delay in microseconds, clamped at 0 should the difference come out negative.
    Delays.Add(static_cast<uint64_t>(std::max<int64_t>(0, LastReceiptNs - SentNs)) / 1000);
    // A line completes once it has as many receipts as logged-in clients; while draining, the last
    // completion ends the run.
    if (++LineCounts[Line] == static_cast<uint32_t>(Result.LoggedIn)) {
      ++Completed;
      if (Phase == TPhase::Draining && Completed == LineCounts.size()) Finish();
    }
  }

  // Builds "CH<room>,<sequence>,<type>,<data>", the sequence field empty unless Sequenced,
  // encrypts it with the client's current key onto Out and ends it with NUL. The client is queued
  // once for the next posted flush.
  void Send(TLoadClient& Client, uint8_t Type, std::string_view Data, bool Sequenced) {
    if (Client.Closed) return;
    Text.assign("CH");
    AppendNumber(Text, Options.Room);
    Text += ',';
    if (Sequenced) AppendNumber(Text, Client.NextSeq++);
    Text += ',';
    AppendNumber(Text, Type);
    Text += ',';
    Text += Data;
    VOQEncryptAppend(Client.Out, Text, Client.Key);
    Client.Out.push_back('\0');
    if (!Client.InDirty) {
      Client.InDirty = true;
      Dirty.push_back(&Client);
    }
    ScheduleFlush();
  }

  void SendLine() {
    const int Senders = std::clamp(Options.Senders, 1, Options.Clients);
    // Senders are spread evenly: with 100 clients and 10 senders, lines come in turn from clients
    // 0, 10, 20, ..., 90. A line's number is its index in LineCounts.
    TLoadClient& Sender = *Clients[(NextSender++ % Senders) * (Options.Clients / Senders)];
    const uint64_t Line = LineCounts.size();
    LineCounts.push_back(0);
    Line_.assign(Sender.DisplayName);
    Line_ += ',';
    AppendNumber(Line_, static_cast<int64_t>(Line));
    Line_ += ':';
    AppendNumber(Line_, NowNs());
    Line_ += ':';
    // Pads the text after the comma to at least LineBytes with 'x', e.g. sender "L3" and LineBytes
    // 64 give 67 bytes in all; longer number fields are not cut.
    const size_t Want =
        Sender.DisplayName.size() + 1 + static_cast<size_t>(std::max(Options.LineBytes, 0));
    if (Line_.size() < Want) Line_.append(Want - Line_.size(), 'x');
    if (FirstSendNs == 0) FirstSendNs = NowNs();
    Send(Sender, mtChatLine, Line_, true);
    ++Result.LinesSent;
  }

  void Settle() {
    Phase = TPhase::Settling;
    // Cancelling makes the join handler return, and the same timer then times the settling pause.
    Deadline.cancel();
    Say("all " + std::to_string(Result.LoggedIn) + " clients logged in");
    Deadline.expires_after(Seconds(Options.SettleSeconds));
    Deadline.async_wait([this](const error_code& Error) {
      if (Error || Phase != TPhase::Settling) return;
      StartSending();
    });
  }

  void StartSending() {
    Phase = TPhase::Sending;
    char Text[160];
    std::snprintf(
        Text, sizeof Text, "sending for %g s %s", Options.Seconds,
        Options.Rate > 0
            ? ("at " + std::to_string(static_cast<long>(Options.Rate)) + " lines/s").c_str()
            : "saturated");
    Say(Text);
    SendStartNs = NowNs();
    // When the sending time is up, lines already sent are awaited in draining.
    Deadline.expires_after(Seconds(Options.Seconds));
    Deadline.async_wait([this](const error_code& Error) {
      if (Error || Phase != TPhase::Sending) return;
      StartDraining();
    });
    ArmTick();
    if (Options.Rate <= 0) SendSaturated();
  }

  void SendSaturated() {
    // Keeps sent but uncompleted lines up to InFlight (at least 1), e.g. InFlight 200 with 950
    // sent and 800 completed sends 50 more.
    while (LineCounts.size() - Completed < static_cast<uint64_t>(std::max(Options.InFlight, 1)))
      SendLine();
  }

  void ArmTick() {
    Tick.expires_after(std::chrono::milliseconds(1));
    Tick.async_wait([this](const error_code& Error) {
      if (Error || Phase != TPhase::Sending) return;
      // Sends every line due so far, catching up after a late tick: at Rate 1000, 2.5 ms after the
      // start Due is 2.
      if (Options.Rate > 0) {
        const double Elapsed = static_cast<double>(NowNs() - SendStartNs) / 1e9;
        const uint64_t Due = static_cast<uint64_t>(Elapsed * Options.Rate);
        while (Result.LinesSent < Due) SendLine();
      } else {
        SendSaturated();
      }
      ArmTick();
    });
  }

  void StartDraining() {
    Phase = TPhase::Draining;
    Tick.cancel();
    // Every line is already complete, so there is nothing to wait for.
    if (Completed == LineCounts.size()) return Finish();
    Deadline.expires_after(Seconds(Options.DrainSeconds));
    Deadline.async_wait([this](const error_code& Error) {
      if (Error || Phase != TPhase::Draining) return;
      Finish();
    });
  }

  // Marks clients closed directly rather than through Lost, so ending the run counts no drops;
  // closing sockets and cancelling timers makes every pending handler return, which lets Io.run
  // end.
  void Finish() {
    if (Phase == TPhase::Done) return;
    Phase = TPhase::Done;
    Tick.cancel();
    Deadline.cancel();
    error_code Ignored;
    for (auto& Client : Clients) {
      Client->Closed = true;
      Client->Socket.close(Ignored);
    }
  }

  // Collects all sends made while handlers run into one posted pass; InDirty is cleared before
  // each Flush so a later send queues the client again.
  void ScheduleFlush() {
    if (FlushScheduled) return;
    FlushScheduled = true;
    asio::post(Io, [this] {
      FlushScheduled = false;
      for (size_t I = 0; I < Dirty.size(); ++I) {
        Dirty[I]->InDirty = false;
        Flush(*Dirty[I]);
      }
      Dirty.clear();
    });
  }

  // Writes as much of Out as the socket takes now; when all is written the buffer is reset,
  // otherwise it waits for writability and resumes, while new sends only append to Out.
  void Flush(TLoadClient& Client) {
    if (Client.Closed || Client.WriteArmed) return;
    while (Client.OutPos < Client.Out.size()) {
      error_code Error;
      const size_t Written = Client.Socket.write_some(
          asio::buffer(Client.Out.data() + Client.OutPos, Client.Out.size() - Client.OutPos),
          Error);
      if (Error == asio::error::would_block || Error == asio::error::try_again) break;
      if (Error) return Lost(Client, "write failed: " + Error.message());
      Client.OutPos += Written;
    }
    if (Client.OutPos == Client.Out.size()) {
      Client.Out.clear();
      Client.OutPos = 0;
      return;
    }
    Client.WriteArmed = true;
    Client.Socket.async_wait(tcp::socket::wait_write, [this, &Client](const error_code& Error) {
      Client.WriteArmed = false;
      if (Error || Client.Closed) return;
      Flush(Client);
    });
  }

  TLoadResult Summarise() {
    // Expected counts every line to every logged-in client, e.g. 1000 lines and 100 clients give
    // 100000; Lost floors at 0.
    Result.Expected = Result.LinesSent * static_cast<uint64_t>(Result.LoggedIn);
    Result.Lost = Result.Expected > Result.Delivered ? Result.Expected - Result.Delivered : 0;
    if (FirstSendNs != 0 && LastReceiptNs > FirstSendNs) {
      // Spans first send to last receipt, e.g. 100000 deliveries over 20 s give 5000 per second.
      Result.SendSeconds = static_cast<double>(LastReceiptNs - FirstSendNs) / 1e9;
      Result.DeliveriesPerSecond = static_cast<double>(Result.Delivered) / Result.SendSeconds;
    }
    // Histogram values are microseconds, so dividing by 1000 gives milliseconds.
    Result.MedianMs = Delays.Percentile(0.5) / 1000;
    Result.P99Ms = Delays.Percentile(0.99) / 1000;
    Result.MaxMs = static_cast<double>(Delays.MaxValue()) / 1000;
    return Result;
  }

  const TLoadOptions& Options;
  const std::function<void(const std::string&)>& Progress;
  asio::io_context Io{1};
  asio::steady_timer Tick;
  asio::steady_timer Deadline;
  std::vector<char> Scratch;
  std::vector<std::unique_ptr<TLoadClient>> Clients;
  std::vector<TLoadClient*> Dirty;
  bool FlushScheduled = false;
  TPhase Phase = TPhase::Joining;
  std::string Text;
  std::string Line_;
  TVOQMessage Received;
  std::vector<uint32_t> LineCounts;  // per line sent: how many clients received it
  uint64_t Completed = 0;            // lines every logged-in client received
  uint64_t NextSender = 0;
  int64_t SendStartNs = 0;
  int64_t FirstSendNs = 0;
  int64_t LastReceiptNs = 0;
  TDelayHistogram Delays;
  TLoadResult Result;
};

}  // namespace

TLoadResult RunLoad(const TLoadOptions& Options,
                    const std::function<void(const std::string&)>& Progress) {
  BuildHexTable();
  // The run, its io_context and clients live in this frame and are gone when it returns.
  TLoadRun Run(Options, Progress);
  return Run.Run();
}

std::string FormatLoadResult(const TLoadOptions& Options, const TLoadResult& R) {
  char Buffer[1024];
  // The sender count shown is clamped to 1..Clients as SendLine uses it.
  std::snprintf(
      Buffer, sizeof Buffer,
      "clients %d (logged in %d, dropped %d), senders %d, %s\n"
      "lines sent %llu, deliveries %llu of %llu expected, lost %llu, bad frames %llu\n"
      "deliveries/s %.0f over %.2f s\n"
      "delay ms: median %.3f, p99 %.3f, max %.3f\n",
      Options.Clients, R.LoggedIn, R.Dropped,
      std::clamp(Options.Senders, 1, std::max(Options.Clients, 1)),
      Options.Rate > 0
          ? ("rate " + std::to_string(static_cast<long>(Options.Rate)) + " lines/s").c_str()
          : ("saturated, " + std::to_string(Options.InFlight) + " lines in flight").c_str(),
      static_cast<unsigned long long>(R.LinesSent), static_cast<unsigned long long>(R.Delivered),
      static_cast<unsigned long long>(R.Expected), static_cast<unsigned long long>(R.Lost),
      static_cast<unsigned long long>(R.BadFrames), R.DeliveriesPerSecond, R.SendSeconds,
      R.MedianMs, R.P99Ms, R.MaxMs);
  std::string Text = Buffer;
  if (!R.Error.empty()) Text += "error: " + R.Error + "\n";
  return Text;
}

}  // namespace murmo
