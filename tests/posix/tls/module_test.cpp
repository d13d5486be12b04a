// The TLS module as the server finds and calls it: each place looked for named in the
// refusal with why it did not load, a later place used when an earlier one fails, the
// module's own refusals kept apart by setting, and an entry point that never writes past
// the caller's buffer.

#include "posix/tls/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "posix/sockets/tls_test_peer.h"
#include "support/scratch_directory.h"

namespace kelpvane {
namespace {

class TlsModuleTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.Path();
    ASSERT_FALSE(dir_.empty());
  }

  ScratchDirectory scratch_{"kelpvane-tlsmod"};
  std::string dir_;
};

TEST_F(TlsModuleTest, EveryPlaceThatFailsIsNamedWithWhy) {
  std::string missing = dir_ + "/missing/kelpvane-tls.so";
  std::string notModule = dir_ + "/kelpvane-tls.so";
  std::ofstream(notModule) << "not a module\n";
  std::string reason;
  EXPECT_EQ(LoadTlsContextFrom({missing, notModule}, dir_ + "/c.pem", dir_ + "/k.pem", reason),
            nullptr);
  EXPECT_EQ(reason.rfind("Bad setting in conf/ircd.ini: tlsport needs the TLS module, which "
                         "could not be loaded from " +
                             missing + " (cannot open shared object file",
                         0),
            0u)
      << reason;
  EXPECT_NE(reason.find("), nor from " + notModule + " ("), std::string::npos) << reason;
  EXPECT_EQ(reason.back(), '.');
  // dlerror's text follows each path once, not twice.
  EXPECT_EQ(reason.find(missing), reason.rfind(missing)) << reason;

  reason.clear();
  EXPECT_EQ(LoadTlsContextFrom({}, "c.pem", "k.pem", reason), nullptr);
  EXPECT_NE(reason.find("tlsport needs the TLS module"), std::string::npos) << reason;
}

// Past a place that fails, the built module is loaded and its refusal names the file.
TEST_F(TlsModuleTest, ALaterPlaceServesAndTheModuleRefusalsNameTheirSetting) {
  std::string cert = dir_ + "/cert.pem";
  std::string reason;
  EXPECT_EQ(LoadTlsContextFrom({dir_ + "/missing.so", KELPVANE_TLS_MODULE_FILE}, cert,
                               dir_ + "/key.pem", reason),
            nullptr);
  EXPECT_EQ(reason, "Bad setting in conf/ircd.ini: tlscert " + cert +
                        " cannot be read (No such file or directory).");

  std::ofstream(cert) << "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  reason.clear();
  EXPECT_EQ(LoadTlsContextFrom({KELPVANE_TLS_MODULE_FILE}, cert, dir_ + "/key.pem", reason),
            nullptr);
  EXPECT_EQ(reason,
            "Bad setting in conf/ircd.ini: tlscert " + cert + " holds no usable PEM certificate.");

  reason.clear();
  EXPECT_EQ(LoadTlsContextFrom({KELPVANE_TLS_MODULE_FILE}, "", "", reason), nullptr);
  EXPECT_EQ(reason, "Bad setting in conf/ircd.ini: tlscert is not set.");
}

TEST_F(TlsModuleTest, EntryPointRefusesAnotherInterfaceAndCutsItsReasonToTheBuffer) {
  void* module = dlopen(KELPVANE_TLS_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto open = reinterpret_cast<KelpvaneTlsOpen>(dlsym(module, kTlsModuleEntry));
  ASSERT_NE(open, nullptr);

  TlsContext* context = reinterpret_cast<TlsContext*>(&module);  // must be cleared
  char reason[64];
  EXPECT_EQ(open(kTlsModuleInterface + 1, "c.pem", "k.pem", &context, reason, sizeof reason),
            static_cast<int>(TlsFault::kModule));
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(std::string(reason).find("was built for interface"), 0u) << reason;

  std::string missing = dir_ + "/a-long-name-for-a-certificate-file.pem";
  char small[10];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(open(kTlsModuleInterface, missing.c_str(), "k.pem", &context, small, 8),
            static_cast<int>(TlsFault::kCertificate));
  EXPECT_EQ(std::string(small), dir_.substr(0, 7));
  EXPECT_EQ(small[8], 'x');  // nothing past the size given is written
  // Never closed: the library's clean-up at exit runs from the module.
}

// The certificate's end as the module reads it, near and far off, past and to come (past
// 2038, so no 32-bit time holds it), and as the loader turns it into time left and a date.
TEST_F(TlsModuleTest, TheContextTellsTheEndOfItsCertificate) {
  constexpr long kDay = 86400;
  for (long valid : {40 * kDay, 20 * kDay, -kDay, 80L * 365 * kDay}) {
    SCOPED_TRACE(valid);
    const std::string cert = dir_ + "/cert.pem";
    const std::string key = dir_ + "/key.pem";
    const std::int64_t before = std::time(nullptr);
    ASSERT_TRUE(WriteCertificate(cert, key, valid));
    const std::int64_t after = std::time(nullptr);
    std::string reason;
    std::unique_ptr<TlsContext> context =
        LoadTlsContextFrom({KELPVANE_TLS_MODULE_FILE}, cert, key, reason);
    ASSERT_NE(context, nullptr) << "an expired certificate still loads: " << reason;
    std::int64_t end = 0;
    ASSERT_TRUE(context->ValidUntil(end));
    EXPECT_GE(end, before + valid);
    EXPECT_LE(end, after + valid);

    std::int64_t left = 0;
    std::string date;
    ASSERT_TRUE(CertificateEndFromNow(*context, left, date));
    EXPECT_LE(left, valid);
    EXPECT_GE(left, valid - 5);
    EXPECT_EQ(date, UtcDateText(end));
  }
}

TEST(UtcDateText, WritesTheDateAndTimeInUtc) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  for (const Case& c :
       {Case{0, "1970-01-01 00:00:00 UTC"}, Case{1797864807, "2026-12-21 14:53:27 UTC"},
        Case{2147483648, "2038-01-19 03:14:08 UTC"}, Case{4102444799, "2099-12-31 23:59:59 UTC"}}) {
    EXPECT_EQ(UtcDateText(c.seconds), c.text);
  }
}

}  // namespace
}  // namespace kelpvane
