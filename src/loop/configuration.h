#pragma once
// Reading the configuration: shared by the start-up and by `kelpvane --check`, so that
// the check accepts and refuses exactly what a start would.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "ports/clock.h"
#include "ports/files.h"
#include "ports/text_console.h"

namespace kelpvane {

// The exit code of a run that stops because its configuration cannot work.
inline constexpr int kRefusedExit = 1;

// A certificate warns when it expires within this many days.
inline constexpr int kCertificateWarningDays = 30;

// The end of a loaded certificate's validity, as the platform found it while loading.
struct CertificateEnd {
  std::int64_t secondsLeft = 0;  // negative once it has passed
  std::string date;              // when, as the administrator reads it
};

// What the platform's loading of the TLS certificate and key found: no refusal when they
// can serve together, otherwise the refusal naming the file; and the certificate's end
// when the platform can tell it.
struct TlsCredentials {
  TlsCredentials() = default;
  // A loader that knows no dates answers with its refusal alone (empty: they serve).
  TlsCredentials(std::string refusalText)  // NOLINT(google-explicit-constructor)
      : refusal(std::move(refusalText)) {}
  std::string refusal;
  std::optional<CertificateEnd> end;
};

// The platform's loading of the TLS certificate and key. Asked only when tlsport is set;
// a platform without TLS leaves it empty, and a tlsport is then refused.
using CredentialLoader =
    std::function<TlsCredentials(const std::string& certPath, const std::string& keyPath)>;

// What an expired certificate does: a start warns and serves it (the plain port and the
// clients that do not check certificates keep working), the check refuses it.
enum class ExpiredCertificate { kWarns, kRefused };

// The working directory as messages name it: its path, or "the working directory" when
// the platform cannot tell.
std::string WorkingDirectoryName(Files& files);

// What reading conf/ircd.ini found, before anything is written about it.
struct ConfigurationReading {
  bool readable = false;              // false: the file is missing or cannot be opened
  std::vector<std::string> warnings;  // lines not read as written, the certificate's end
  std::string refusal;                // why the settings cannot work; empty when they can
};

// The refusal of a settings file that cannot be read, naming the directory it was
// looked for in.
std::string UnreadableSettingsText(Files& files);

// Fills `settings` from the built-in values and conf/ircd.ini and checks them, loading
// the TLS certificate and key through `loadTls` when tlsport is set, as
// LoadConfiguration does, but writes nothing: a reload words its own result.
ConfigurationReading ReadConfiguration(Files& files, ServerSettings& settings,
                                       const CredentialLoader& loadTls, ExpiredCertificate expired);

// Fills `settings` from the built-in values and conf/ircd.ini, writes the echo of what
// it read, the warnings of lines not read as written and of a certificate that has
// expired or expires soon, and checks that the values can work. Returns 0, or
// kRefusedExit after writing the reason (a missing file also names the directory it was
// looked for in). Touches no socket and creates no file; whether the port is free is not
// known here.
int LoadConfiguration(Files& files, TextConsole& console, ServerSettings& settings,
                      const CredentialLoader& loadTls,
                      ExpiredCertificate expired = ExpiredCertificate::kWarns);

// Writes a warning when conf/opers.ini holds a password that is not a hash (its field
// does not begin with "$") and users other than its owner may read the file; silent
// when the file is missing or owner-only. Never names a password, never stops a start.
void WarnOfReadablePlainPasswords(Files& files, TextConsole& console);

// Why the machine has no such address to listen on (empty: it has), asked by --check for
// each `bind` address without taking any port.
using AddressProbe = std::function<std::string(const IpAddress&)>;

// `kelpvane --check`: LoadConfiguration, each `bind` address put to `probeAddress` when
// one is given (an address the machine lacks is refused, naming it), the operator file
// warning, then what the start-up would find of the message of the day (reported, never
// created) and of conf/bans.txt (its damaged lines and the bans in force at `clock`'s
// time; never created or written). Returns 0 when a start would get as far as
// listening, or kRefusedExit with the start-up's own message; an expired certificate,
// which a start only warns of, is refused here too.
int CheckConfiguration(Files& files, TextConsole& console, Clock& clock,
                       const CredentialLoader& loadTls, const AddressProbe& probeAddress = {});

// The addresses of `bind` as a console line shows them: "127.0.0.1, ::1"; empty when
// none are chosen.
std::string BindText(const ServerSettings& settings);

}  // namespace kelpvane
