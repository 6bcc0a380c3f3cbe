// The start values that come with the first SDK token (own positions not subscribed, offline
// tracking on, publisher off) are in place before that token is stored, by whichever exchange
// stores it, and never undo a choice the host made: not when the start-up's own exchange
// completes after the host's exchange and the host's choices, and not at a relaunch, also one that
// has to fetch the token again, and not when the host chooses while the start-up is writing
// them. A logout's wipe leaves no choice behind, so the next start-up writes them all.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <thread>

#include "coordinator/CoordinatorFixture.hpp"
#include "platform/storage/DatabaseFile.hpp"
#include "platform/storage/SqliteDefaultsSuite.hpp"
#include "support/DamagedPage.hpp"
#include "support/FileReads.hpp"
#include "support/FreshServices.hpp"
#include "support/HeldReply.hpp"
#include "support/MemoryDefaults.hpp"
#include "support/OtherProcess.hpp"
#include "tracking/TrackingFlag.hpp"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;

// The three settings the start values write.
struct Choices {
  bool ownPositionsSubscribed = false;
  bool offlineTracking = false;
  bool publisher = false;
  friend bool operator==(const Choices&, const Choices&) = default;
  friend void PrintTo(const Choices& c, std::ostream* out) {
    *out << "subscribed " << c.ownPositionsSubscribed << ", offline tracking " << c.offlineTracking
         << ", publisher " << c.publisher;
  }
};

constexpr Choices kStartValues{false, true, false};
// Each the other way round.
constexpr Choices kHostsChoices{true, false, true};

Choices stored() {
  return {SharedUtil::getDefaultBoolean(kLocationListenerSubscribe),
          SharedUtil::getDefaultBoolean(kOfflineTracking), TokenManager::getLocationPublisher()};
}

Reply tokenReply(const std::string& token) {
  return Reply::json(
      200, R"({"code":200,"msg":"Token generated","data":{"sdk_token":")" + token + "\"}}");
}

/// The settings suite, with a stop in the way of the start values: the first write of any of
/// them from another thread than the host's waits there, before the suite has it, until the
/// test lets it go.
class HoldingSuite final : public platform::DefaultsSuite {
 public:
  using Value = platform::Value;

  explicit HoldingSuite(std::shared_ptr<platform::DefaultsSuite> inner)
      : inner_(std::move(inner)) {}

  /// True once a start value's write waits; false after the peers' wait limit.
  bool waitForHeld() {
    return held_.get_future().wait_for(kPeerWaitLimit) == std::future_status::ready;
  }
  void letGo() { release_.set_value(); }

  std::optional<Value> value(const std::string& key) const override { return inner_->value(key); }
  void readEach(std::span<const std::string> keys,
                const std::function<void(std::size_t, const Value*)>& read) const override {
    inner_->readEach(keys, read);
  }
  bool set(const std::string& key, Value value) override {
    holdIfStartValue({key});
    return inner_->set(key, std::move(value));
  }
  bool setValues(Value::Dictionary values) override {
    holdIfStartValue(keysOf(values));
    return inner_->setValues(std::move(values));
  }
  bool setWhereAbsent(Value::Dictionary values) override {
    holdIfStartValue(keysOf(values));
    return inner_->setWhereAbsent(std::move(values));
  }
  bool remove(const std::string& key) override { return inner_->remove(key); }
  bool erase(const std::string& key) override { return inner_->erase(key); }
  bool append(const std::string& key, Value item) override {
    return inner_->append(key, std::move(item));
  }
  bool removeAllExcept(const std::set<std::string>& kept) override {
    return inner_->removeAllExcept(kept);
  }
  bool flush() override { return inner_->flush(); }
  Value::Dictionary snapshot() const override { return inner_->snapshot(); }

 protected:
  void arrangeKeptApart(const std::set<std::string>& keys) override { inner_->keepApart(keys); }

 private:
  static std::vector<std::string> keysOf(const Value::Dictionary& values) {
    std::vector<std::string> keys;
    for (const auto& entry : values) keys.push_back(entry.first);
    return keys;
  }
  void holdIfStartValue(const std::vector<std::string>& keys) {
    if (std::this_thread::get_id() == host_) return;
    const bool startValue = std::any_of(keys.begin(), keys.end(), [](const std::string& key) {
      return key == kLocationListenerSubscribe || key == kOfflineTracking ||
             key == KLocationPublisher;
    });
    if (!startValue || holding_.exchange(true)) return;
    held_.set_value();
    released_.wait();
  }

  const std::shared_ptr<platform::DefaultsSuite> inner_;
  const std::thread::id host_ = std::this_thread::get_id();
  std::atomic<bool> holding_{false};
  std::promise<void> held_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future();
};

class HoldingStore final : public platform::DefaultsStore {
 public:
  explicit HoldingStore(std::shared_ptr<platform::DefaultsSuite> suite)
      : suite_(std::make_shared<HoldingSuite>(std::move(suite))) {}
  std::shared_ptr<platform::DefaultsSuite> suite(const std::string&) override { return suite_; }
  const std::shared_ptr<HoldingSuite> suite_;
};

class FirstTokenTest : public CoordinatorFixture {
 protected:
  void SetUp() override {
    CoordinatorFixture::SetUp();
    MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
  }

  /// The host's choices, kHostsChoices: self tracking (own positions subscribed, the publisher
  /// off), then publish-and-save (the publisher on), then offline tracking off.
  static void choose() {
    Tarvolin::startSelfTracking(TarvolinTrackingMode::passive, nullptr);
    Tarvolin::publishSave(std::nullopt);
    Tarvolin::offlineLocationTracking(false);
  }

  /// A new process on this sandbox: the settings and secure items are what the last one left.
  void relaunch() {
    freshServices();
    MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
  }

  std::size_t printedCount(const std::string& line) const {
    const auto lines = console->lines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }
};

TEST_F(FirstTokenTest, TheHostsChoicesOnTheFirstTokenSurviveTheStartUpsLateExchangeAndARelaunch) {
  HeldReply held(tokenReply("sdk-start-up"));
  std::atomic<int> exchanges{0};
  backend.setDefault("POST", "/v3/user/token/",
                     [&, hold = held.responder()](const RecordedRequest& request) {
                       if (++exchanges == 1) return hold(request);
                       return tokenReply("sdk-host");
                     });
  initialize();
  ASSERT_TRUE(held.waitForArrival());

  // The host's call, made before any token is stored, runs an exchange of its own, which stores
  // the first token; the user is created with it.
  Tarvolin::createUser("driver", userHandler());
  ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 1; }));
  EXPECT_EQ(outcomes.items().front(), (Outcome{"U1", std::nullopt}));
  EXPECT_EQ(TokenManager::getSDKToken(), "sdk-host");
  EXPECT_EQ(stored(), kStartValues) << "the token came without the start values";
  choose();
  EXPECT_EQ(stored(), kHostsChoices);

  // Only now does the start-up's exchange complete.
  held.letGo();
  ASSERT_TRUE(pumpUntil([this] { return printed("Tarvolin initialized Success"); }));
  loop->runUntilIdle();
  EXPECT_EQ(stored(), kHostsChoices);
  // As the backend answered them: the start-up's token after the user.
  EXPECT_EQ(requestLines(),
            (Lines{"POST /v3/user/token/", "POST /v3/user/", "POST /v3/user/token/"}));

  relaunch();
  initialize();
  loop->runUntilIdle();
  EXPECT_EQ(stored(), kHostsChoices);
  EXPECT_EQ(exchanges, 2) << "the stored token is used: no exchange";
}

TEST_F(FirstTokenTest, TheHostsChoicesMadeAsTheStartUpWritesItsValuesStay) {
  // A user of an earlier run whose token is gone: the start-up fetches one, finds none of the
  // three settings stored and writes them; the host chooses all three while it does.
  signIn();
  SharedUtil::removeSecureString(kSDKToken);
  auto& environment = platform::Environment::current();
  const auto store =
      std::make_shared<HoldingStore>(environment.defaults()->suite(kUserDefaultsuiteName));
  environment.setDefaults(store);
  initialize();
  ASSERT_TRUE(store->suite_->waitForHeld());
  choose();
  EXPECT_EQ(stored(), kHostsChoices);
  store->suite_->letGo();
  ASSERT_TRUE(pumpUntil([this] { return printed("Tarvolin initialized Success"); }));
  loop->runUntilIdle();
  EXPECT_EQ(TokenManager::getSDKToken(), "sdk-1");
  EXPECT_EQ(stored(), kHostsChoices);
}

TEST_F(FirstTokenTest, AStartUpThatFetchesTheTokenAgainKeepsTheHostsChoicesUnlessALogoutWiped) {
  const auto keychainItem = [] {
    return platform::Environment::current().sandbox()->library() / "Keychain" / kSDKToken;
  };
  struct Case {
    const char* name;
    std::function<void()> lost;
    Choices expected;
  };
  const std::vector<Case> cases = {
      {"the token item gone", [] { SharedUtil::removeSecureString(kSDKToken); }, kHostsChoices},
      {"a token item of 1 MiB, more than its header carries",
       [&] { std::ofstream(keychainItem()) << std::string(std::size_t{1} << 20, 't'); },
       kHostsChoices},
      {"logged out",
       [this] {
         Tarvolin::logoutUser(messageHandler());
         ASSERT_TRUE(pumpUntil([this] { return outcomes.size() == 1; }));
         EXPECT_EQ(outcomes.items().back(), (Outcome{"Logged out", std::nullopt}));
       },
       kStartValues},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    signIn();
    choose();
    relaunch();
    c.lost();
    initialize();
    ASSERT_TRUE(pumpUntil([&] { return printedCount("Tarvolin initialized Success") == i + 1; }));
    loop->runUntilIdle();
    EXPECT_EQ(TokenManager::getSDKToken(), "sdk-" + std::to_string(i + 1));
    EXPECT_EQ(stored(), c.expected);
  }
}

TEST_F(FirstTokenTest, TheHostsChoicesAndItsStopStayThroughASettingsFileAnotherProcessHeld) {
  // An earlier run stored the host's choices and its stop of tracking. As this run starts,
  // another process (a second host on the same sandbox) has the settings file open, and this one
  // finds the file damaged: it has read nothing of it when the start values go in and location
  // access is refused, then granted. Once the other process lets go, the file is read again, and
  // the host's choices and its stop stand.
  auto& environment = platform::Environment::current();
  const auto preferences = environment.sandbox()->preferences();
  const auto file = preferences / (std::string(kUserDefaultsuiteName) + ".sqlite");
  const auto offByRefusal = [] {
    return SharedUtil::userDefaultValue()->flag(kLocationTrackingOffByRefusal);
  };
  signIn();
  choose();
  Tarvolin::stopTracking();
  loop->runUntilIdle();
  ASSERT_EQ(stored(), kHostsChoices);
  ASSERT_FALSE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
  ASSERT_EQ(offByRefusal(), std::nullopt);
  // The earlier run ends, and lets its settings file go.
  environment.setDefaults(std::make_shared<MemoryDefaultsStore>());
  SharedUtil::userDefaultValue();
  leftByAnEarlierProcess(file);

  std::unique_ptr<platform::SqliteDefaultsSuite> theirs;
  OtherProcess holder([&] { theirs = std::make_unique<platform::SqliteDefaultsSuite>(file); },
                      [] {});
  ASSERT_NE(damageIndexOf(file, "items"), 0);
  ASSERT_EQ(platform::checkOnce(file).verdict, platform::DatabaseVerdict::Unreadable);
  environment.setDefaults(std::make_shared<platform::SqliteDefaultsStore>(preferences));
  OrvaneManager::sharedInstance().initializeUserDefaults();
  TrackingFlag::refuse();
  TrackingFlag::grantUnlessStopped();
  EXPECT_EQ(stored(), kStartValues) << "nothing of the file was read";
  EXPECT_TRUE(SharedUtil::getDefaultBoolean(kIsLocationTracking));

  EXPECT_TRUE(holder.goOn());
  loop->advanceBy(platform::SqliteDefaultsSuite::kRetryInterval);  // the file is read again
  EXPECT_EQ(stored(), kHostsChoices);
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
  EXPECT_EQ(offByRefusal(), std::nullopt);
  // And so the file holds them.
  environment.setDefaults(std::make_shared<platform::SqliteDefaultsStore>(preferences));
  EXPECT_EQ(stored(), kHostsChoices);
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kIsLocationTracking));
  EXPECT_EQ(offByRefusal(), std::nullopt);
}

}  // namespace
}  // namespace tarvolin::testing
