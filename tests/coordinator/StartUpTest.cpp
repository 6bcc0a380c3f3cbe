/*
 * Tests the library's start-up call against the fake backend, link, console and platform that
 * CoordinatorFixture provides. The tests cover the token exchange with the publish key, the start
 * values and cloud settings it stores, the background check of the whole store, errors reported to
 * the delegate and console, how often unreadable keychain items are reported, the replacement of
 * observers, and the one-time restart of tracking. Most tests start with initialize() and then run
 * the queued work with pumpUntil or loop->runUntilIdle before they assert, because much of
 * start-up finishes asynchronously.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "coordinator/CoordinatorFixture.hpp"
#include "foundation/SaveUtilis.hpp"
#include "pipeline/CoreDataStack.hpp"
#include "pipeline/MQTTDataStorageManager.hpp"
#include "platform/storage/SecureStore.hpp"
#include "support/FileReads.hpp"
#include "tracking/OrvaneReActiveTracking.hpp"
#include "tracking/TrackingState.hpp"
#include "trips/TripStorageManager.hpp"

namespace tarvolin::testing {
namespace {

using Lines = std::vector<std::string>;

// Adds helpers that read stored defaults, the secure-store passphrase and the reachability log
// lines, so tests can assert on what start-up wrote and logged.
class StartUpTest : public CoordinatorFixture {
 protected:
  void SetUp() override {
    CoordinatorFixture::SetUp();
    // Runs after the fixture's SetUp so the shared MQTT manager is a FakeLink writing to the
    // journal; connection attempts then show up as journal entries such as "connect U1".
    MQTTManager::setSharedForTesting(std::make_shared<FakeLink>(journal));
  }

  // Checks only whether the key exists, not its value, so a flag written as false differs from one
  // never written.
  static bool stored(const char* key) {
    return SharedUtil::userDefaultValue()->value(key).has_value();
  }
  // Reads the secure store rather than the defaults; std::nullopt means no passphrase was kept
  // there.
  static std::optional<std::string> passphrase() {
    return platform::Environment::current().secureStore()->get(kAWSPassphrase);
  }
  // Keeps the reachability log messages in the order they were logged, so tests can count handler
  // runs.
  static Lines reachabilityLines() {
    Lines lines;
    for (const auto& message : logMessages()) {
      if (message.starts_with("Reachability check")) lines.push_back(message);
    }
    return lines;
  }
};

TEST_F(StartUpTest, OnlineTheTokenIsFetchedWithTheStartValuesAndTheSuccessLinePrinted) {
  initialize();
  ASSERT_TRUE(pumpUntil([this] { return printed("Tarvolin initialized Success"); }));

  const auto requests = backend.requests().items();
  // Exactly one request goes out, the token exchange, whose JSON body carries the publish key.
  ASSERT_EQ(requestLines(), Lines{"POST /v3/user/token/"});
  EXPECT_EQ(nlohmann::json::parse(requests[0].body).at("publish_key"), "pk_live");
  // The exchange carries no Authorization header, since no SDK token exists yet.
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(TokenManager::getSDKToken(), "sdk-1");
  EXPECT_EQ(TokenManager::getPublishKey(), "pk_live");
  EXPECT_EQ(console->lines(), Lines{"Tarvolin initialized Success"});
  // The listener flag is written, but as false, which the next line checks.
  EXPECT_TRUE(stored(kLocationListenerSubscribe));
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(kLocationListenerSubscribe));
  EXPECT_TRUE(SharedUtil::getDefaultBoolean(kOfflineTracking));
  EXPECT_FALSE(SharedUtil::getDefaultBoolean(KLocationPublisher));

  // The cloud settings, the passphrase only in the secure store.
  EXPECT_EQ(SharedUtil::getDefaultString(KUserBaseUrl), backend.baseUrl());
  EXPECT_EQ(SharedUtil::getDefaultString(kAWSIotidentitypath), "eu-west-1:identity");
  EXPECT_EQ(SharedUtil::getDefaultString(kAWSIOTEndPoint), "iot.example");
  EXPECT_EQ(SharedUtil::getDefaultInteger(kAWSRegionType), 7);
  EXPECT_EQ(passphrase(), "cloud-passphrase");
  // The passphrase must be in neither the defaults nor the suite file's text on disk.
  EXPECT_FALSE(stored(kAWSPassphrase));
  EXPECT_EQ(suiteFileText().find("cloud-passphrase"), std::string::npos);

  EXPECT_TRUE(device->isBatteryMonitoringEnabled());
  // No user id is stored, so the FakeLink journal stays empty.
  EXPECT_EQ(journal->entries(), Lines{});  // no user: no connection
  EXPECT_EQ(delegate->callCount(), 0u);
}

// Writes 2,000 rows whose ids are each at least 401 bytes, so the file is large enough that a
// whole read and a partial read clearly differ in bytesReadSoFar.
TEST_F(StartUpTest, TheStoreIsCheckedWholeOnceInTheBackgroundBeforeItsRowsAreFirstRead) {
  const auto file =
      platform::Environment::current().sandbox()->documents() / CoreDataStack::kStoreFileName;
  {
    // The inner scope ends the stack's life, so the file is saved and closed before start-up reads
    // it.
    CoreDataStack stack;
    auto& context = *stack.managedObjectContext();
    for (int i = 0; i < 2'000; ++i) {
      platform::insertNewObject<MqttLocationData>(context).set_location_id(std::string(400, 'q') +
                                                                           std::to_string(i));
    }
    stack.saveContext();
  }
  leftByAnEarlierProcess(file);
  const auto size = std::filesystem::file_size(file);

  const auto atStart = bytesReadSoFar();
  initialize();
  // On the calling thread, initialize may read less than half the file; the full check must be
  // deferred.
  EXPECT_LT(bytesReadSoFar() - atStart, size / 2) << "the host's call read the store";
  loop->runUntilIdle();  // the background queue (a thread of the library's own in a host)
  const auto checked = bytesReadSoFar();
  // After the queue runs, at least the file's size has been read, so the check covered the whole
  // store.
  EXPECT_GE(checked - atStart, size) << "the store was not checked";
  // The first reads of the rows: the queue's as the link connects, the trip store's at the first
  // position. Each opens the store, and neither checks it again.
  EXPECT_EQ(MQTTDataStorageManager::shared().fetchPage(0, 10).size(), 10u);
  TripStorageManager::shared().updateAllActiveTrips(
      std::make_shared<const Location>(LocationCoordinate2D{52.52, 13.405}, 34.0, 10.0, 5.0,
                                       Location::Timestamp{}),
      "S");
  // Opening the rows for the page fetch and the trip update must add less than half the size, so
  // neither one checks the whole store again.
  EXPECT_LT(bytesReadSoFar() - checked, size / 2) << "the store was read whole again";
}

TEST_F(StartUpTest, ARefusedKeyReachesTheDelegateOnceAndWritesNoStartValues) {
  backend.enqueue("POST", "/v3/user/token/",
                  Reply::json(400, R"({"code":400,"msg":"Invalid publishable key",)"
                                   R"("error":{"ErrorCode":"KX402"}})"));
  initialize();
  ASSERT_TRUE(pumpUntil([this] { return printed("Invalid publishable key"); }));
  loop->runUntilIdle();

  // The reply's ErrorCode and msg reach the delegate as one error, and callCount shows it was
  // delivered once.
  EXPECT_EQ(delegate->errors(), std::vector{TarvolinError("KX402", "Invalid publishable key")});
  EXPECT_EQ(delegate->callCount(), 1u);
  EXPECT_EQ(console->lines(), Lines{"Invalid publishable key"});
  // The token stays empty while the publish key is still kept, and neither start flag is written.
  EXPECT_EQ(TokenManager::getSDKToken(), "");
  EXPECT_EQ(TokenManager::getPublishKey(), "pk_live");
  EXPECT_FALSE(stored(kOfflineTracking));
  EXPECT_FALSE(stored(KLocationPublisher));
}

// A keychain item that cannot be read is said once, not at each read of the start-up nor at each
// read after it, and once more when something else takes its name. (The key is refused, so no
// token is written over the item.)
TEST_F(StartUpTest, AnUnreadableKeychainItemIsSaidOnceUntilItChanges) {
  // Three ways the token item can be unreadable: a symlink to a readable file, a FIFO, and a
  // regular file one byte over FileSecureStore's bound.
  enum class Kind { Link, Fifo, Oversized };
  namespace fs = std::filesystem;
  const auto item = platform::Environment::current().sandbox()->library() / "Keychain" / kSDKToken;
  const auto outside = freshFolder() / "outside-token";
  fs::create_directories(item.parent_path());
  ASSERT_TRUE(platform::writeFileAtomically(outside, "sdk-outside"));
  // Removes whatever sits at the path first, since create_symlink and mkfifo fail on an existing
  // path.
  const auto plant = [&](Kind kind) {
    fs::remove(item);
    switch (kind) {
      case Kind::Link:
        fs::create_symlink(outside, item);
        break;
      case Kind::Fifo:
        ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
        break;
      case Kind::Oversized:
        ASSERT_TRUE(platform::writeFileAtomically(
            item, std::string(platform::FileSecureStore::kMostSecretBytes + 1, 't')));
        break;
    }
  };
  // The lines naming the item since the row began.
  std::ptrdiff_t before = 0;
  // Counts every console line naming the item's path, across the whole test.
  const auto naming = [&] {
    const auto lines = console->lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(item.string()) != std::string::npos;
    });
  };
  // Lines naming the item since the current row began, measured from before.
  const auto said = [&] { return naming() - before; };
  // Three reads in a row; repeated reads of an unchanged item must add no further line.
  const auto reads = [] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TokenManager::getSDKToken(), "");
  };
  // Every exchange is refused, so no token is written over the planted item in any row.
  backend.setDefault("POST", "/v3/user/token/",
                     Reply::json(400, R"({"code":400,"msg":"Invalid publishable key",)"
                                      R"("error":{"ErrorCode":"KX402"}})"));
  struct Row {
    const char* name;
    Kind first;
    Kind then;  // what takes its name next
  };
  // Each row's then differs from its first, and the three rows together start from each kind once.
  const Row rows[] = {
      {"a link", Kind::Link, Kind::Fifo},
      {"a FIFO", Kind::Fifo, Kind::Oversized},
      {"a file over the bound", Kind::Oversized, Kind::Link},
  };
  // The console is never cleared, so the wait below compares against the running total of refusal
  // lines; for example, the second row waits for 2.
  std::ptrdiff_t refusals = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(item);
    reads();  // gone: nothing to say, and what was said of it is forgotten
    before = naming();
    plant(row.first);
    initialize();
    ++refusals;
    // Waits until this row's refusal is printed, which means start-up has finished reading the
    // item.
    ASSERT_TRUE(pumpUntil([&] {
      const auto lines = console->lines();
      return std::count(lines.begin(), lines.end(), "Invalid publishable key") == refusals;
    }));
    loop->runUntilIdle();
    reads();
    // One line for the first plant, even though start-up and three later reads all met the item.
    EXPECT_EQ(said(), 1) << ::testing::PrintToString(console->lines());

    plant(row.then);  // another kind
    reads();
    // A different kind at the same path counts as a change and is said once more: 2.
    EXPECT_EQ(said(), 2) << ::testing::PrintToString(console->lines());

    fs::remove(item);  // gone, and back as it was
    reads();
    plant(row.then);
    reads();
    // After the item is removed, reads forget what was said, so the same kind planted again is
    // said a third time.
    EXPECT_EQ(said(), 3) << ::testing::PrintToString(console->lines());
  }
}

TEST_F(StartUpTest, OfflineTheDelegateHearsKX500AndTheConsoleTheSameMessage) {
  network->setConnection(platform::ConnectionKind::Unavailable);
  initialize();

  // Asserted before the loop runs, so the offline error reaches the delegate and console
  // synchronously; after idle the count is still 1 and no request was sent.
  EXPECT_EQ(delegate->errors(), std::vector{TarvolinError("KX500", "Network error")});
  EXPECT_EQ(console->lines(), Lines{"Network error"});
  EXPECT_EQ(TokenManager::getPublishKey(), "pk_live");
  loop->runUntilIdle();
  EXPECT_EQ(delegate->callCount(), 1u);
  EXPECT_EQ(requestLines(), Lines{});
  EXPECT_FALSE(stored(kOfflineTracking));
}

// An empty key stops before the token exchange, yet the battery monitor and the application
// observers are still installed.
TEST_F(StartUpTest, AnEmptyKeyPrintsDataNotFoundStoresNothingAndStillObserves) {
  initialize("");
  EXPECT_EQ(console->lines(), Lines{"Data not found"});
  auto keys = suiteOnDisk();
  keys.erase(kLoggingEnabled);
  // Only the logging flag may be on disk; on failure, the first unexpected key is printed.
  EXPECT_TRUE(keys.empty()) << keys.begin()->first;
  EXPECT_EQ(passphrase(), std::nullopt);
  EXPECT_TRUE(device->isBatteryMonitoringEnabled());

  application->enterBackground();
  loop->runUntilIdle();
  EXPECT_EQ(console->lines(), (Lines{"Data not found", "applicationDidEnterBackground"}));
  // The reachability handler ran once, with WiFi and tracking off.
  EXPECT_EQ(reachabilityLines(), Lines{"Reachability check WiFi   IsTarcking false"});
  EXPECT_EQ(delegate->callCount(), 0u);
  EXPECT_EQ(requestLines(), Lines{});
}

TEST_F(StartUpTest, TheBaseUrlAndCloudSettingsAreKeptOnlyWhenAllFiveAreGiven) {
  struct Case {
    const char* name;
    std::optional<std::string> baseUrl;
    std::optional<std::string> identityPath;
    int region;
    std::optional<std::string> endpoint;
    std::optional<std::string> passphrase;
    std::string storedUrl;  // "https://earlier": nothing of them kept
  };
  const std::vector<Case> cases = {
      {"plain http", "http://10.0.0.1:8080", "id", 7, "iot", "pw", "http://10.0.0.1:8080"},
      {"https", "https://api.example.com", "id", 7, "iot", "pw", "https://api.example.com"},
      {"no scheme", "api.example.com/v", "id", 7, "iot", "pw", "https://api.example.com/v"},
      {"region 0", "https://api.example.com", "id", 0, "iot", "pw", "https://earlier"},
      {"no base URL", std::nullopt, "id", 7, "iot", "pw", "https://earlier"},
      {"empty base URL", "", "id", 7, "iot", "pw", "https://earlier"},
      {"empty identity path", "https://a.example", "", 7, "iot", "pw", "https://earlier"},
      {"no endpoint", "https://a.example", "id", 7, std::nullopt, "pw", "https://earlier"},
      {"empty passphrase", "https://a.example", "id", 7, "iot", "", "https://earlier"},
      {"no passphrase", "https://a.example", "id", 7, "iot", std::nullopt, "https://earlier"},
  };
  // A stored token means initialize makes no exchange, which the final requestLines check
  // confirms.
  TokenManager::setSdkToken("sdk-old");  // no exchange
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the cloud settings and the passphrase and restores the earlier URL, so each case
    // starts from the same state.
    for (const char* key : {kAWSIotidentitypath, kAWSIOTEndPoint, kAWSRegionType}) {
      SharedUtil::removeKey(key);
    }
    platform::Environment::current().secureStore()->remove(kAWSPassphrase);
    SharedUtil::setDefaultString("https://earlier", KUserBaseUrl);

    // Called directly, bypassing the fixture's initialize helper, so each case can pass its own
    // optional settings and region.
    Tarvolin::initialize("pk", c.baseUrl, c.identityPath, c.endpoint, c.passphrase, c.region);

    EXPECT_EQ(SharedUtil::getDefaultString(KUserBaseUrl), c.storedUrl);
    const bool kept = c.storedUrl != "https://earlier";
    EXPECT_EQ(stored(kAWSIotidentitypath), kept);
    EXPECT_EQ(stored(kAWSIOTEndPoint), kept);
    EXPECT_EQ(stored(kAWSRegionType), kept);
    EXPECT_EQ(passphrase(), kept ? std::optional<std::string>("pw") : std::nullopt);
    if (kept) {
      EXPECT_EQ(SharedUtil::getDefaultString(kAWSIotidentitypath), "id");
      EXPECT_EQ(SharedUtil::getDefaultString(kAWSIOTEndPoint), "iot");
      EXPECT_EQ(SharedUtil::getDefaultInteger(kAWSRegionType), 7);
    }
    // The publish key is stored in every case, including those where the settings are not kept.
    EXPECT_EQ(TokenManager::getPublishKey(), "pk");
  }
  EXPECT_EQ(requestLines(), Lines{});
}

// With a stored token the first initialize has no user and connects nothing; once U1 is stored,
// the next initialize connects at once, prints nothing and sends no request.
TEST_F(StartUpTest, AStoredTokenConnectsAStoredUserAtOnceAndAsksTheServerNothing) {
  TokenManager::setSdkToken("sdk-old");
  initialize();
  EXPECT_EQ(journal->entries(), Lines{});
  SharedUtil::setDefaultString("U1", kUserId);
  initialize();
  EXPECT_EQ(journal->entries(), Lines{"connect U1"});
  EXPECT_TRUE(console->lines().empty());
  EXPECT_EQ(requestLines(), Lines{});
}

// Two initializations in a row must leave one set of observers, so each event below is logged
// once, not twice.
TEST_F(StartUpTest, EachInitialisationReplacesTheObserversOfTheOneBefore) {
  TokenManager::setSdkToken("sdk-old");  // no exchange, no user: the handlers only log
  initialize();
  initialize();
  loop->runUntilIdle();
  EXPECT_EQ(reachabilityLines(), Lines{"Reachability check WiFi   IsTarcking false"});

  network->setConnection(platform::ConnectionKind::Cellular);
  application->enterBackground();
  application->enterForeground();
  application->terminate();
  loop->runUntilIdle();
  EXPECT_EQ(reachabilityLines(), (Lines{"Reachability check WiFi   IsTarcking false",
                                        "Reachability check Cellular   IsTarcking false"}));
  EXPECT_EQ(console->lines(), (Lines{"applicationDidEnterBackground", "applicationWillForeground",
                                     "applicationWillTerminate"}));
}

// A reachability notifier that fails to start is reported on the console, and start-up still
// reaches its success line.
TEST_F(StartUpTest, AMonitorThatDoesNotStartIsReportedAndTheRestProceeds) {
  network->failNotifierStart(true);
  initialize();
  ASSERT_TRUE(pumpUntil([this] { return printed("Tarvolin initialized Success"); }));
  EXPECT_EQ(console->lines(),
            (Lines{"could not start reachability notifier", "Tarvolin initialized Success"}));
}

// Tracking restarts only when the stored flag is on, permission is AuthorizedAlways, and the saved
// policy allows the current application state.
TEST_F(StartUpTest, TheFirstInitialisationRestartsTheTrackingAnEarlierProcessLeftOn) {
  using platform::AuthorizationStatus;
  struct Case {
    const char* name;
    bool tracking;
    AuthorizationStatus authorization;
    TarvolinTrackingState policy;
    bool inBackground;
    bool restarted;
  };
  const auto always = AuthorizationStatus::AuthorizedAlways;
  const Case cases[] = {
      {"flag on", true, always, TarvolinTrackingState::always, false, true},
      {"flag off", false, always, TarvolinTrackingState::always, false, false},
      {"permission denied", true, AuthorizationStatus::Denied, TarvolinTrackingState::always, false,
       false},
      {"background only, in the foreground", true, always, TarvolinTrackingState::background, false,
       false},
      {"background only, in the background", true, always, TarvolinTrackingState::background, true,
       true},
      {"foreground only, in the foreground", true, always, TarvolinTrackingState::foreground, false,
       true},
  };
  // Signs in and selects reactive tracking, so trackerOf(reactive) is the tracker expected to
  // restart.
  signIn();
  SaveUtilis::saveTrackingOptions(TarvolinTrackingMode::reactive);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new process: a coordinator of its own, and no tracker running.
    OrvaneManager::setSharedForTesting(std::make_shared<OrvaneManager>());
    SharedUtil::setDefaultBoolean(c.tracking, kIsLocationTracking);
    location->setAuthorization(c.authorization);
    TrackingState::saveTrackingState(c.policy);
    application->setState(c.inBackground ? platform::ApplicationState::Background
                                         : platform::ApplicationState::Active);
    initialize();
    loop->runUntilIdle();
    EXPECT_EQ(running(trackerOf(TarvolinTrackingMode::reactive)), c.restarted);
    // isLocationTracking reports the stored flag whether or not the tracker restarted.
    EXPECT_EQ(Tarvolin::isLocationTracking(), c.tracking);

    // Once per process: a later initialisation leaves tracking as the host has it now.
    OrvaneReActiveTracking::shareInstance().stopTracking();
    loop->runUntilIdle();
    initialize();
    loop->runUntilIdle();
    EXPECT_FALSE(running(trackerOf(TarvolinTrackingMode::reactive)));
    // Stops it once more, so the next case begins with no tracker running.
    OrvaneReActiveTracking::shareInstance().stopTracking();
    loop->runUntilIdle();
  }
}

}  // namespace
}  // namespace tarvolin::testing
