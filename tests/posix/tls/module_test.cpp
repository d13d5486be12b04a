// The TLS module as the server finds and calls it: each place looked for named in the
// refusal with why it did not load, a later place used when an earlier one fails, the
// module's own refusals kept apart by setting, and an entry point that never writes past
// the caller's buffer.

#include "posix/tls/module.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace kelpvane
