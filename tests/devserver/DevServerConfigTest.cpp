// The development backend's settings from its command line and config file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "devserver/DevServerConfig.hpp"
#include "support/Loopback.hpp"

namespace tarvolin::testing {
namespace {

using devserver::readConfig;
using Arguments = std::vector<std::string>;

// Defaults come first, then the config file, then the command line, each layer overriding the one
// before it. The restPort case shows this: the default is 0, the file gives 8480 and the command
// line gives 9000, so the result is 9000.
TEST(DevServerConfigTest, DefaultsFileAndCommandLineLayerInThatOrder) {
  ScratchFolder folder("tarvolin-config");
  const auto file = (folder.path() / "devserver.json").string();
  std::ofstream(file) << R"({"restPort": 8480, "publishKeys": ["pk_a", "pk_b"],
      "accountId": "acme", "shadowPubSub": false, "userFeatures": {"nearby_events": false},
      "passwordSalt": "from-the-file", "quiet": true, "accountShadowDelayMs": 1500})";

  // With no arguments and no file, readConfig gives the built-in defaults. It still returns a
  // config, so an error here would come from the environment.
  const auto defaults = readConfig({});
  ASSERT_TRUE(defaults.config) << defaults.error;
  EXPECT_EQ(defaults.config->restPort, 0);
  EXPECT_EQ(defaults.config->publishKeys, Arguments{"pk_dev_local"});
  EXPECT_EQ(defaults.config->authorizerName, "iot-authorizer-ios");
  EXPECT_EQ(defaults.config->tokenValue, "quilt");
  // The two secrets are optionals, and they stay unset until the file or the environment gives
  // them; they are not defaulted to an empty string.
  EXPECT_FALSE(defaults.config->tokenSignature);
  EXPECT_FALSE(defaults.config->passwordSalt);
  EXPECT_TRUE(defaults.config->shadowLocationTracking && defaults.config->shadowPubSub);
  EXPECT_EQ(defaults.config->accountShadowDelayMs, 0);
  EXPECT_FALSE(defaults.config->stateDir.empty());

  // --rest-port comes before --config in the arguments and still beats the file's 8480, so which
  // layer wins depends on where a value comes from, not on its position.
  const auto layered = readConfig({"--rest-port", "9000", "--config", file, "--publish-key", "pk_c",
                                   "--shadow-tracking", "off", "--token-key-name", "X-Token"});
  ASSERT_TRUE(layered.config) << layered.error;
  const auto& config = *layered.config;
  EXPECT_EQ(config.restPort, 9000);
  // A single --publish-key replaces the file's two keys; it does not add to them.
  EXPECT_EQ(config.publishKeys, Arguments{"pk_c"});
  EXPECT_EQ(config.accountId, "acme");
  // The two shadow switches are set independently: pub/sub is turned off by the file, and tracking
  // by --shadow-tracking on the command line.
  EXPECT_FALSE(config.shadowPubSub);
  EXPECT_FALSE(config.shadowLocationTracking);
  EXPECT_EQ(config.userFeatures, (std::map<std::string, bool>{{"nearby_events", false}}));
  // The salt can only come from the file here, because the command line refuses it, as the secrets
  // test shows.
  EXPECT_EQ(config.passwordSalt, "from-the-file");
  EXPECT_EQ(config.tokenKeyName, "X-Token");
  EXPECT_TRUE(config.quiet);
  EXPECT_EQ(config.accountShadowDelayMs, 1500);

  EXPECT_TRUE(readConfig({"--help"}).help);
  EXPECT_NE(devserver::usage().find("--broker-port"), std::string::npos);
}

// Each case pairs arguments with a fragment of the expected error. The cases cover 65536 (one past
// the highest port), "12ab" (refused as a whole, not read as 12), a slash and plus in an id, a CR
// LF in a header value, an option missing its value, an unknown option or key, a wrong JSON kind,
// a top-level array, an empty key list and a missing file.
TEST(DevServerConfigTest, ValuesThatCouldBreakATopicAHeaderOrAPortAreRefused) {
  ScratchFolder folder("tarvolin-config");
  // Returns the path of a real file in the scratch folder, so that each --config case goes through
  // the file reader.
  const auto write = [&](const std::string& name, const std::string& text) {
    const auto file = (folder.path() / name).string();
    std::ofstream(file) << text;
    return file;
  };
  const std::vector<std::pair<Arguments, std::string>> cases = {
      {{"--rest-port", "65536"}, "not a port"},
      {{"--broker-port", "12ab"}, "not a port"},
      {{"--account-id", "acme/+"}, "an id holds only"},
      {{"--project-id", ""}, "may not be empty"},
      {{"--config", write("signature.json", R"({"tokenSignature": "sig\r\nX-Injected: 1"})")},
       "line break"},
      {{"--token-key-name", "x token"}, "not a header field name"},
      {{"--user-feature", "is_admin=on"}, "not a user feature"},
      {{"--shadow-pubsub", "maybe"}, "not on or off"},
      {{"--account-shadow-delay", "-1"}, "not a delay"},
      {{"--publish-key"}, "needs KEY"},
      {{"--listen", "0.0.0.0"}, "unknown option"},
      {{"--config", write("unknown.json", R"({"host": "0.0.0.0"})")}, "unknown key"},
      {{"--config", write("kind.json", R"({"restPort": [1]})")}, "wrong kind"},
      {{"--config", write("array.json", "[1]")}, "JSON object"},
      {{"--config", write("keys.json", R"({"publishKeys": []})")}, "publishable key"},
      {{"--config", (folder.path() / "missing.json").string()}, "cannot read"},
  };
  for (const auto& [arguments, error] : cases) {
    SCOPED_TRACE(arguments.front());
    // A refused outcome must hold no config at all, not a partial one, and its error only needs to
    // contain the fragment.
    const auto outcome = readConfig(arguments);
    EXPECT_FALSE(outcome.config);
    EXPECT_NE(outcome.error.find(error), std::string::npos) << outcome.error;
  }
}

// Sets a variable for the test's time.
class ScopedVariable {
 public:
  // Overwrites any value already set. The destructor unsets the name, so later readConfig calls in
  // the same test see no such variable.
  ScopedVariable(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~ScopedVariable() { ::unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Holds the caller's pointer, not a copy, so the name must outlive the object; the string
  // literals used here do.
  const char* const name_;
};

TEST(DevServerConfigTest, SecretsComeFromTheFileOrTheEnvironmentNeverFromTheCommandLine) {
  ScratchFolder folder("tarvolin-config");
  const auto file = (folder.path() / "secrets.json").string();
  std::ofstream(file) << R"({"tokenSignature": "file-signature", "passwordSalt": "file-salt"})";

  // The file alone supplies both secrets.
  const auto fromFile = readConfig({"--config", file});
  ASSERT_TRUE(fromFile.config) << fromFile.error;
  EXPECT_EQ(fromFile.config->tokenSignature, "file-signature");
  EXPECT_EQ(fromFile.config->passwordSalt, "file-salt");
  {
    // The environment overrides the file only for the variable it sets. The salt comes from the
    // environment, while the signature, which has no variable set, still comes from the file.
    ScopedVariable salt("TARVOLIN_DEVSERVER_PASSWORD_SALT", "environment-salt");
    const auto fromBoth = readConfig({"--config", file});
    ASSERT_TRUE(fromBoth.config) << fromBoth.error;
    EXPECT_EQ(fromBoth.config->tokenSignature, "file-signature");
    EXPECT_EQ(fromBoth.config->passwordSalt, "environment-salt");
  }
  {
    // A value from the environment gets the same line-break check as one from a file, and the
    // error names the variable it came from.
    ScopedVariable signature("TARVOLIN_DEVSERVER_TOKEN_SIGNATURE", "line\nbreak");
    const auto refused = readConfig({});
    EXPECT_FALSE(refused.config);
    EXPECT_EQ(refused.error,
              "TARVOLIN_DEVSERVER_TOKEN_SIGNATURE: a value may not be empty or hold a line break");
  }

  // The second case also passes a readable --config, so the refusal applies even when another
  // source for the secret is given.
  const std::vector<std::pair<Arguments, std::string>> refused = {
      {{"--token-signature", "c2ln"},
       "--token-signature is not taken on the command line, where any local user can read it: "
       "give \"tokenSignature\" in the config file or TARVOLIN_DEVSERVER_TOKEN_SIGNATURE"},
      {{"--config", file, "--password-salt", "salt"},
       "--password-salt is not taken on the command line, where any local user can read it: "
       "give \"passwordSalt\" in the config file or TARVOLIN_DEVSERVER_PASSWORD_SALT"},
  };
  for (const auto& [arguments, error] : refused) {
    const auto outcome = readConfig(arguments);
    EXPECT_FALSE(outcome.config);
    EXPECT_EQ(outcome.error, error);
  }
  // Usage must neither offer the refused flags nor leave out the two variables that replace them.
  const std::string usage = devserver::usage();
  EXPECT_EQ(usage.find("--token-signature"), std::string::npos) << usage;
  EXPECT_EQ(usage.find("--password-salt"), std::string::npos) << usage;
  EXPECT_NE(usage.find("TARVOLIN_DEVSERVER_TOKEN_SIGNATURE"), std::string::npos) << usage;
  EXPECT_NE(usage.find("TARVOLIN_DEVSERVER_PASSWORD_SALT"), std::string::npos) << usage;
}

// A warning is expected when the file holds a secret and the group or others have read permission:
// 0640 triggers it through the group bit, and 0604 through the other bit.
TEST(DevServerConfigTest, AConfigFileWithSecretsThatOtherUsersCanReadIsWarnedAbout) {
  ScratchFolder folder("tarvolin-config");
  const struct {
    const char* text;
    std::filesystem::perms mode;
    std::string warning;  // empty: none
  } cases[] = {
      {R"({"tokenSignature": "s", "passwordSalt": "p", "restPort": 1})",
       std::filesystem::perms(0644),
       "holds secrets (tokenSignature, passwordSalt) and other users "
       "can read it (mode 0644): chmod 600 "},
      {R"({"passwordSalt": "p"})", std::filesystem::perms(0640),
       "holds secrets (passwordSalt) and other users can read it (mode 0640)"},
      {R"({"passwordSalt": "p"})", std::filesystem::perms(0604),
       "holds secrets (passwordSalt) and other users can read it (mode 0604)"},
      {R"({"passwordSalt": "p"})", std::filesystem::perms(0600), ""},
      {R"({"restPort": 1})", std::filesystem::perms(0644), ""},
  };
  // The same path is reused for every case, so the file is truncated and its mode set again each
  // time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = folder.path() / "devserver.json";
    std::ofstream(file, std::ios::trunc) << c.text;
    // The mode is set explicitly, because the mode a new file gets from ofstream depends on the
    // umask.
    std::filesystem::permissions(file, c.mode);
    const auto outcome = readConfig({"--config", file.string()});
    ASSERT_TRUE(outcome.config) << outcome.error;
    // A 0600 file with secrets and a 0644 file without secrets both give no warning.
    if (c.warning.empty()) {
      EXPECT_TRUE(outcome.warnings.empty());
    } else {
      ASSERT_EQ(outcome.warnings.size(), 1u);
      // rfind at position 0 checks that the warning starts with the path, a space and the expected
      // text; anything after that, such as the end of the chmod advice, is left free.
      EXPECT_EQ(outcome.warnings[0].rfind(file.string() + " " + c.warning, 0), 0u)
          << outcome.warnings[0];
    }
  }
}

}  // namespace
}  // namespace tarvolin::testing
