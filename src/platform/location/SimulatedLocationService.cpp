/*
 * Runs a simulated location service: callers feed fixes, visits, errors and access changes, and
 * each manager made by makeManager reports them to its delegate through the platform's callbacks.
 * One Core, shared by the service and every manager, holds the access state, the latest fix, the
 * monitored regions and weak references to the managers, all guarded by its single mutex. Each
 * operation changes state under that mutex and collects Posts, then queues them on the main queue
 * after unlocking. Each queued callback runs only if its manager still lives and then has a
 * delegate.
 */
#include "platform/location/SimulatedLocationService.hpp"

#include <cmath>
#include <functional>
#include <map>
#include <mutex>

#include "platform/Environment.hpp"

namespace tarvolin::platform {

namespace {

using Callback = std::function<void(LocationManagerDelegate&, LocationManager&)>;

}  // namespace

// Each manager keeps its own flags and delivery marks in state_ and the fields below, reads and
// writes them under the core's mutex, and holds the core by shared_ptr so the core outlives it;
// shared_from_this lets posts refer to it weakly.
class SimulatedLocationService::Manager final : public LocationManager,
                                                public std::enable_shared_from_this<Manager> {
 public:
  explicit Manager(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  // Nobody else can reach a manager being destroyed, and the core's mutex may be held by this
  // thread (a list of live managers let go under it), so its own fields are read unlocked.
  ~Manager() override;

  void requestAlwaysAuthorization() override;
  void requestWhenInUseAuthorization() override;

  LocationManagerDelegate* delegate() const override;
  void setDelegate(LocationManagerDelegate* delegate) override;
  // read and write take the core's mutex, so these settings never race with the service walking
  // state_ during a feed.
  double desiredAccuracy() const override { return read(&ManagerState::desiredAccuracy); }
  void setDesiredAccuracy(double metres) override { write(&ManagerState::desiredAccuracy, metres); }
  double distanceFilter() const override { return read(&ManagerState::distanceFilter); }
  void setDistanceFilter(double metres) override { write(&ManagerState::distanceFilter, metres); }
  bool allowsBackgroundLocationUpdates() const override {
    return read(&ManagerState::allowsBackgroundLocationUpdates);
  }
  void setAllowsBackgroundLocationUpdates(bool allows) override {
    write(&ManagerState::allowsBackgroundLocationUpdates, allows);
  }
  bool pausesLocationUpdatesAutomatically() const override {
    return read(&ManagerState::pausesLocationUpdatesAutomatically);
  }
  void setPausesLocationUpdatesAutomatically(bool pauses) override {
    write(&ManagerState::pausesLocationUpdatesAutomatically, pauses);
  }
  bool showsBackgroundLocationIndicator() const override {
    return read(&ManagerState::showsBackgroundLocationIndicator);
  }
  void setShowsBackgroundLocationIndicator(bool shows) override {
    write(&ManagerState::showsBackgroundLocationIndicator, shows);
  }
  ActivityType activityType() const override { return read(&ManagerState::activityType); }
  void setActivityType(ActivityType type) override { write(&ManagerState::activityType, type); }

  void startUpdatingLocation() override;
  void stopUpdatingLocation() override;
  void requestLocation() override;
  // Starting visit monitoring goes through start so a refused application is told at once;
  // stopping only clears the flag and posts nothing.
  void startMonitoringVisits() override { start(&ManagerState::monitoringVisits); }
  void stopMonitoringVisits() override { write(&ManagerState::monitoringVisits, false); }
  void startMonitoringSignificantLocationChanges() override;
  void stopMonitoringSignificantLocationChanges() override {
    write(&ManagerState::monitoringSignificantChanges, false);
  }
  LocationPtr location() const override;

  bool startMonitoring(const CircularRegion& region) override;
  void stopMonitoring(const CircularRegion& region) override;
  std::vector<CircularRegion> monitoredRegions() const override;

  // The rest is used by the service with the core's mutex held.
  bool active() const {
    return state_.updatingLocation || state_.locationRequested || state_.monitoringVisits ||
           state_.monitoringSignificantChanges;
  }
  LocationManagerDelegate* delegateLocked() const {
    // The raw pointer is used only while the delegate's lifetime token is alive, so a destroyed
    // delegate is reported as nullptr instead of being called.
    return delegateLifetime_.expired() ? nullptr : delegate_;
  }
  ManagerState snapshotLocked() const {
    ManagerState copy = state_;
    // A stored ManagerState leaves manager and delegate to the snapshot, which fills them in for
    // the caller.
    copy.manager = this;
    copy.delegate = delegateLocked();
    return copy;
  }
  /// Whether a fed fix goes to this manager; moves its own marks along.
  bool takes(const LocationPtr& fix);
  /// Whether a fix the service cannot place goes to this manager: to a pending request or
  /// running updates, which no distance can filter. Moves no mark.
  bool takesUnplaced();
  /// The pending request is answered or withdrawn; its time-out is called off.
  void endRequestLocked();
  const Core* core() const { return core_.get(); }

  // Public so the service can test monitoringVisits directly while it holds the core's mutex.
  ManagerState state_;

 private:
  template <class T>
  T read(T ManagerState::*field) const;
  template <class T>
  void write(T ManagerState::*field, T value);
  void start(bool ManagerState::*flag);
  void requestAuthorization(AuthorizationRequest kind);
  void requestTimedOut(std::uint64_t request);

  std::shared_ptr<Core> core_;
  LocationManagerDelegate* delegate_ = nullptr;
  std::weak_ptr<const void> delegateLifetime_;
  // Makes the first-delegate authorisation report happen at most once per manager.
  bool hadDelegate_ = false;
  LocationPtr lastDelivered_;    // the standard updates' last fix
  LocationPtr lastSignificant_;  // the last significant change
  // Each new request gets the next number; a time-out carrying an older number finds it differs
  // and does nothing.
  std::uint64_t request_ = 0;    // counts requests, so a late time-out knows its own
  // Zero means no time-out is scheduled.
  TimerId requestTimer_ = 0;
};

struct SimulatedLocationService::Core {
  struct Region {
    CircularRegion region;
    // A crossing is reported only when the previous side was known: a region added before any fix
    // only learns its side from the first fix.
    std::optional<bool> inside;  // not known until a fix says
  };
  /// One callback waiting to be posted.
  struct Post {
    std::weak_ptr<Manager> manager;
    Callback callback;
  };

  // Mutable so the const accessors can lock it.
  mutable std::mutex mutex;
  AuthorizationStatus status = AuthorizationStatus::NotDetermined;
  bool servicesEnabled = true;
  // The status given to later authorisation requests; nullopt leaves them recorded but never
  // answered.
  std::optional<AuthorizationStatus> answer;
  std::vector<AuthorizationRequest> requests;
  LocationPtr latest;
  // Keyed by identifier, so the regions are shared by all managers and a second region with the
  // same identifier replaces the first.
  std::map<std::string, Region> regions;
  // Weak, so the service never keeps a manager alive; dead entries are pruned by liveManagers.
  std::vector<std::weak_ptr<Manager>> managers;

  bool authorized() const { return servicesEnabled && isAuthorized(status); }
  // Not the negation of authorized: with services enabled and status NotDetermined this is false,
  // so starts neither fail nor receive fixes.
  bool refused() const {
    return !servicesEnabled || status == AuthorizationStatus::Denied ||
           status == AuthorizationStatus::Restricted;
  }

  // Prunes expired entries while collecting strong references; when the returned vector is dropped
  // under the mutex it may destroy a manager there, which is why the destructor takes no lock.
  std::vector<std::shared_ptr<Manager>> liveManagers() {
    std::vector<std::shared_ptr<Manager>> live;
    std::erase_if(managers, [&](const std::weak_ptr<Manager>& weak) {
      auto manager = weak.lock();
      if (!manager) return true;
      live.push_back(std::move(manager));
      return false;
    });
    return live;
  }

  std::vector<CircularRegion> regionList() const {
    std::vector<CircularRegion> list;
    for (const auto& [identifier, entry] : regions) list.push_back(entry.region);
    return list;
  }

  void learnSides(const LocationCoordinate2D& coordinate) {
    // Sets every region's side without reporting any crossing.
    for (auto& [identifier, entry] : regions) entry.inside = entry.region.contains(coordinate);
  }

  // These factories capture their arguments by value, so the callback needs nothing from the core
  // when it runs later.
  static Post failure(const std::shared_ptr<Manager>& manager, const LocationError& error) {
    return {manager, [error](LocationManagerDelegate& delegate, LocationManager& reporter) {
              delegate.didFailWithError(reporter, error);
            }};
  }
  static Post fixes(const std::shared_ptr<Manager>& manager, std::vector<LocationPtr> fixes) {
    return {manager, [fixes = std::move(fixes)](LocationManagerDelegate& delegate,
                                                LocationManager& reporter) {
              delegate.didUpdateLocations(reporter, fixes);
            }};
  }
  static Post authorization(const std::shared_ptr<Manager>& manager, AuthorizationStatus status) {
    return {manager, [status](LocationManagerDelegate& delegate, LocationManager& reporter) {
              delegate.didChangeAuthorization(reporter, status);
            }};
  }

  /// Changes the access under the lock, then tells the managers: the new status to each, and a
  /// denial to each active one when the application just became refused.
  void changeAccess(const std::function<void()>& change);

  static void post(std::vector<Post> posts);
};

// Core ---------------------------------------------------------------------------------------

void SimulatedLocationService::Core::post(std::vector<Post> posts) {
  // An empty batch never touches the environment's queue.
  if (posts.empty()) return;
  auto queue = Environment::current().mainQueue();
  for (auto& post : posts) {
    // Each post is queued separately; the manager and its delegate are looked up when it runs, so
    // a manager destroyed or a delegate cleared in the meantime silently drops it.
    queue->async([post = std::move(post)] {
      auto manager = post.manager.lock();
      if (!manager) return;
      if (LocationManagerDelegate* delegate = manager->delegate())
        post.callback(*delegate, *manager);
    });
  }
}

// Callers pass a change that edits status or servicesEnabled; reports are decided by comparing the
// state before and after it.
void SimulatedLocationService::Core::changeAccess(const std::function<void()>& change) {
  std::vector<Post> posts;
  {
    std::lock_guard lock(mutex);
    const AuthorizationStatus before = status;
    const bool wasRefused = refused();
    change();
    auto live = liveManagers();
    // Only a real change of status is reported to every live manager; toggling servicesEnabled
    // alone posts no authorisation callback.
    if (status != before) {
      for (const auto& manager : live) posts.push_back(authorization(manager, status));
    }
    // Denials go out only on the move into refusal: disabling services while authorised denies
    // each active manager once, and a second refusal sends nothing more.
    if (!wasRefused && refused()) {
      const auto denied = LocationError::withCode(kLocationErrorDenied);
      for (const auto& manager : live) {
        if (!manager->active()) continue;
        // Ends the pending request, but updating and monitoring flags stay set, so fixes flow
        // again once access returns.
        manager->endRequestLocked();
        posts.push_back(failure(manager, denied));
      }
    }
  }
  post(std::move(posts));
}

// Manager ------------------------------------------------------------------------------------

SimulatedLocationService::Manager::~Manager() {
  // Cancels a still-scheduled time-out; its closure holds the manager only weakly in any case.
  if (requestTimer_) Environment::current().mainQueue()->cancel(requestTimer_);
}

// Must be called with the core's mutex held; clears the pending request and its timer together so
// they cannot disagree.
void SimulatedLocationService::Manager::endRequestLocked() {
  state_.locationRequested = false;
  if (requestTimer_) Environment::current().mainQueue()->cancel(requestTimer_);
  requestTimer_ = 0;
}

template <class T>
T SimulatedLocationService::Manager::read(T ManagerState::*field) const {
  std::lock_guard lock(core_->mutex);
  return state_.*field;
}

template <class T>
void SimulatedLocationService::Manager::write(T ManagerState::*field, T value) {
  std::lock_guard lock(core_->mutex);
  state_.*field = value;
}

void SimulatedLocationService::Manager::requestAlwaysAuthorization() {
  requestAuthorization(AuthorizationRequest::Always);
}

void SimulatedLocationService::Manager::requestWhenInUseAuthorization() {
  requestAuthorization(AuthorizationRequest::WhenInUse);
}

// Every request is recorded for authorizationRequests; one is answered only when the status is
// still NotDetermined and an answer is set.
void SimulatedLocationService::Manager::requestAuthorization(AuthorizationRequest kind) {
  std::optional<AuthorizationStatus> answer;
  {
    std::lock_guard lock(core_->mutex);
    core_->requests.push_back(kind);
    if (core_->status == AuthorizationStatus::NotDetermined) answer = core_->answer;
  }
  if (!answer) return;
  // The user answers later, never inside the request.
  Environment::current().mainQueue()->async([weak = std::weak_ptr<Core>(core_), status = *answer] {
    if (auto core = weak.lock()) {
      core->changeAccess([&] {
        // Checked again when it runs: two quick requests queue two answers, and the second finds
        // the status already set and changes nothing.
        if (core->status == AuthorizationStatus::NotDetermined) core->status = status;
      });
    }
  });
}

LocationManagerDelegate* SimulatedLocationService::Manager::delegate() const {
  std::lock_guard lock(core_->mutex);
  return delegateLocked();
}

// The lifetime token is taken from the delegate now; the first non-null delegate gets the current
// status, and later delegates on the same manager get none.
void SimulatedLocationService::Manager::setDelegate(LocationManagerDelegate* delegate) {
  std::vector<Core::Post> posts;
  {
    std::lock_guard lock(core_->mutex);
    delegate_ = delegate;
    delegateLifetime_ = delegate ? delegate->lifetime() : std::weak_ptr<const void>();
    // A new manager reports the authorisation once, as soon as someone listens.
    if (delegate && !hadDelegate_) {
      hadDelegate_ = true;
      posts.push_back(Core::authorization(shared_from_this(), core_->status));
    }
  }
  Core::post(std::move(posts));
}

// The flag stays set even when refused, and any pending request is ended before the denial is
// queued.
void SimulatedLocationService::Manager::start(bool ManagerState::*flag) {
  std::vector<Core::Post> posts;
  {
    std::lock_guard lock(core_->mutex);
    state_.*flag = true;
    if (core_->refused()) {
      endRequestLocked();
      posts.push_back(
          Core::failure(shared_from_this(), LocationError::withCode(kLocationErrorDenied)));
    }
  }
  Core::post(std::move(posts));
}

// When authorised with a known fix, the run opens by delivering it, then start sets the flag again
// and posts a denial if refused; the lock is released in between.
void SimulatedLocationService::Manager::startUpdatingLocation() {
  std::vector<Core::Post> posts;
  {
    std::lock_guard lock(core_->mutex);
    // Without this reset a new run could filter out its first fixes against the previous run's
    // last one.
    lastDelivered_.reset();  // a new run takes its first fix whatever the filter
    // As on the device, a run opens with the fix the service already has.
    if (core_->authorized() && core_->latest) {
      state_.updatingLocation = true;
      lastDelivered_ = core_->latest;
      endRequestLocked();  // the same callback answers a pending request
      posts.push_back(Core::fixes(shared_from_this(), {core_->latest}));
    }
  }
  Core::post(std::move(posts));
  start(&ManagerState::updatingLocation);
}

// Stopping updates also withdraws a pending request, without any callback.
void SimulatedLocationService::Manager::stopUpdatingLocation() {
  std::lock_guard lock(core_->mutex);
  state_.updatingLocation = false;
  endRequestLocked();
}

// Three outcomes: refused fails at once, authorised with a known fix answers at once, and anything
// else, NotDetermined included, waits for a fed fix or the time-out.
void SimulatedLocationService::Manager::requestLocation() {
  std::vector<Core::Post> posts;
  {
    std::lock_guard lock(core_->mutex);
    endRequestLocked();  // a new request takes the place of a pending one
    if (core_->refused()) {
      posts.push_back(
          Core::failure(shared_from_this(), LocationError::withCode(kLocationErrorDenied)));
    } else if (core_->authorized() && core_->latest) {
      // Answered at once with the fix the service has.
      if (state_.updatingLocation) lastDelivered_ = core_->latest;
      posts.push_back(Core::fixes(shared_from_this(), {core_->latest}));
    } else {
      // Waits for the next fix, or fails as "location unknown" when none comes in time.
      state_.locationRequested = true;
      requestTimer_ = Environment::current().mainQueue()->asyncAfter(
          kRequestTimeout, [weak = weak_from_this(), request = ++request_] {
            if (auto manager = weak.lock()) manager->requestTimedOut(request);
          });
    }
  }
  Core::post(std::move(posts));
}

void SimulatedLocationService::Manager::requestTimedOut(std::uint64_t request) {
  std::vector<Core::Post> posts;
  {
    std::lock_guard lock(core_->mutex);
    // A request already answered, withdrawn or replaced leaves its old timer with nothing to do.
    if (!state_.locationRequested || request != request_) return;
    // Cleared first so endRequestLocked does not cancel the timer that is running now.
    requestTimer_ = 0;  // this very timer, already run
    endRequestLocked();
    posts.push_back(
        Core::failure(shared_from_this(), LocationError::withCode(kLocationErrorLocationUnknown)));
  }
  Core::post(std::move(posts));
}

void SimulatedLocationService::Manager::startMonitoringSignificantLocationChanges() {
  {
    std::lock_guard lock(core_->mutex);
    // The first fix after starting always counts as a significant change.
    lastSignificant_.reset();
  }
  start(&ManagerState::monitoringSignificantChanges);
}

LocationPtr SimulatedLocationService::Manager::location() const {
  std::lock_guard lock(core_->mutex);
  return core_->latest;
}

bool SimulatedLocationService::Manager::startMonitoring(const CircularRegion& region) {
  // NaN or infinite radii fail isfinite, and zero or negative ones are refused too; the region is
  // then not added.
  if (!LocationCoordinate2DIsValid(region.center) || !std::isfinite(region.radius) ||
      region.radius <= 0.0) {
    return false;
  }
  std::lock_guard lock(core_->mutex);
  Core::Region entry{region, std::nullopt};
  // With a latest fix the side is known now, so the very next fix can report a crossing.
  if (core_->latest) entry.inside = region.contains(core_->latest->coordinate());
  // Replacing a region resets its side from the latest fix, or to unknown without one.
  core_->regions.insert_or_assign(region.identifier, std::move(entry));
  return true;
}

void SimulatedLocationService::Manager::stopMonitoring(const CircularRegion& region) {
  std::lock_guard lock(core_->mutex);
  // Removes the region for every manager, since regions live in the shared core.
  core_->regions.erase(region.identifier);
}

std::vector<CircularRegion> SimulatedLocationService::Manager::monitoredRegions() const {
  std::lock_guard lock(core_->mutex);
  return core_->regionList();
}

// Example: distanceFilter 50, last delivered fix 30 m away, request pending: standard is false but
// answers is true, so the fix is taken and becomes lastDelivered_. !(filter > 0.0) treats zero,
// negative and NaN filters as no filter; significant changes use their own fixed distance.
bool SimulatedLocationService::Manager::takes(const LocationPtr& fix) {
  const bool answers = state_.locationRequested;
  if (answers) endRequestLocked();
  const double filter = state_.distanceFilter;
  const bool standard = state_.updatingLocation && (!lastDelivered_ || !(filter > 0.0) ||
                                                    fix->distance(*lastDelivered_) >= filter);
  const bool significant =
      state_.monitoringSignificantChanges &&
      (!lastSignificant_ || fix->distance(*lastSignificant_) >= kSignificantChangeDistance);
  if (state_.updatingLocation && (standard || answers)) lastDelivered_ = fix;
  if (significant) lastSignificant_ = fix;
  return answers || standard || significant;
}

// No distance is known, so running updates take every unplaced fix; the marks stay on the last
// placed fixes.
bool SimulatedLocationService::Manager::takesUnplaced() {
  const bool answers = state_.locationRequested;
  if (answers) endRequestLocked();
  return answers || state_.updatingLocation;
}

// Service ------------------------------------------------------------------------------------

SimulatedLocationService::SimulatedLocationService() : core_(std::make_shared<Core>()) {}

SimulatedLocationService::~SimulatedLocationService() = default;

AuthorizationStatus SimulatedLocationService::authorizationStatus() const {
  std::lock_guard lock(core_->mutex);
  return core_->status;
}

bool SimulatedLocationService::locationServicesEnabled() const {
  std::lock_guard lock(core_->mutex);
  return core_->servicesEnabled;
}

std::shared_ptr<LocationManager> SimulatedLocationService::makeManager() {
  // Registered only weakly: dropping the returned pointer ends the manager.
  auto manager = std::make_shared<Manager>(core_);
  std::lock_guard lock(core_->mutex);
  core_->managers.push_back(manager);
  return manager;
}

void SimulatedLocationService::setAuthorization(AuthorizationStatus status) {
  core_->changeAccess([&] { core_->status = status; });
}

void SimulatedLocationService::setLocationServicesEnabled(bool enabled) {
  core_->changeAccess([&] { core_->servicesEnabled = enabled; });
}

// Affects only requests made afterwards; requests already recorded stay unanswered.
void SimulatedLocationService::answerAuthorizationRequestsWith(
    std::optional<AuthorizationStatus> answer) {
  std::lock_guard lock(core_->mutex);
  core_->answer = answer;
}

std::vector<SimulatedLocationService::AuthorizationRequest>
SimulatedLocationService::authorizationRequests() const {
  std::lock_guard lock(core_->mutex);
  return core_->requests;
}

bool SimulatedLocationService::feed(const Location& fix) {
  return feed(std::vector<Location>{fix});
}

// Every coordinate is checked first, so one invalid fix rejects the whole batch with nothing
// changed.
bool SimulatedLocationService::feed(const std::vector<Location>& fixes) {
  for (const auto& fix : fixes) {
    if (!LocationCoordinate2DIsValid(fix.coordinate())) return false;
  }
  std::vector<Core::Post> posts;
  std::vector<Core::Post> regionPosts;
  {
    std::lock_guard lock(core_->mutex);
    auto live = core_->liveManagers();
    // Read once for the batch; the mutex held throughout keeps access from changing midway.
    const bool open = core_->authorized();
    // One list per live manager, so a batch gives each manager at most one didUpdateLocations with
    // its taken fixes in order.
    std::vector<std::vector<LocationPtr>> delivered(live.size());
    for (const auto& fix : fixes) {
      auto shared = std::make_shared<const Location>(fix);
      // The latest fix and the region sides advance even when not authorised, so only callbacks
      // are withheld.
      core_->latest = shared;
      for (std::size_t i = 0; open && i < live.size(); ++i) {
        if (live[i]->takes(shared)) delivered[i].push_back(shared);
      }
      for (auto& [identifier, entry] : core_->regions) {
        const bool inside = entry.region.contains(shared->coordinate());
        // False when the side was unknown, which then becomes known below.
        const bool crossed = entry.inside && *entry.inside != inside;
        entry.inside = inside;
        if (!open || !crossed) continue;
        if (inside ? !entry.region.notifyOnEntry : !entry.region.notifyOnExit) continue;
        // Entry and exit go to every live manager, whatever its flags and whichever manager
        // started the region.
        for (const auto& manager : live) {
          regionPosts.push_back(
              {manager, [region = entry.region, inside](LocationManagerDelegate& delegate,
                                                        LocationManager& reporter) {
                 if (inside) {
                   delegate.didEnterRegion(reporter, region);
                 } else {
                   delegate.didExitRegion(reporter, region);
                 }
               }});
        }
      }
    }
    for (std::size_t i = 0; i < live.size(); ++i) {
      if (!delivered[i].empty()) posts.push_back(Core::fixes(live[i], std::move(delivered[i])));
    }
  }
  // Region callbacks are queued after all fix callbacks of the batch.
  posts.insert(posts.end(), std::make_move_iterator(regionPosts.begin()),
               std::make_move_iterator(regionPosts.end()));
  Core::post(std::move(posts));
  return true;
}

// Posts nothing; learning the sides makes the next fed fix report crossings relative to this one.
// A null fix clears the latest but leaves the sides.
void SimulatedLocationService::setCachedLocation(LocationPtr fix) {
  std::lock_guard lock(core_->mutex);
  core_->latest = std::move(fix);
  if (core_->latest) core_->learnSides(core_->latest->coordinate());
}

LocationPtr SimulatedLocationService::cachedLocation() const {
  std::lock_guard lock(core_->mutex);
  return core_->latest;
}

// Skips the coordinate check, the latest fix, the regions and the distance marks; only pending
// requests and running updates get it.
void SimulatedLocationService::feedUnchecked(const Location& fix) {
  std::vector<Core::Post> posts;
  {
    std::lock_guard lock(core_->mutex);
    if (!core_->authorized()) return;
    auto shared = std::make_shared<const Location>(fix);
    for (const auto& manager : core_->liveManagers()) {
      if (manager->takesUnplaced()) posts.push_back(Core::fixes(manager, {shared}));
    }
  }
  Core::post(std::move(posts));
}

bool SimulatedLocationService::feedVisit(const Visit& visit) {
  if (!LocationCoordinate2DIsValid(visit.coordinate)) return false;
  std::vector<Core::Post> posts;
  {
    std::lock_guard lock(core_->mutex);
    // The device is where it stayed: that is now the latest fix, as the platform's would be.
    core_->latest =
        std::make_shared<const Location>(visit.coordinate, 0.0, visit.horizontalAccuracy, -1.0,
                                         Environment::current().clock()->now());
    // Unauthorised, the latest fix still moves but no visit is reported; true still means the
    // visit was accepted.
    if (!core_->authorized()) return true;
    for (const auto& manager : core_->liveManagers()) {
      // Only managers monitoring visits get it, without any distance filter.
      if (!manager->state_.monitoringVisits) continue;
      posts.push_back(
          {manager, [visit](LocationManagerDelegate& delegate, LocationManager& reporter) {
             delegate.didVisit(reporter, visit);
           }});
    }
  }
  Core::post(std::move(posts));
  return true;
}

void SimulatedLocationService::fail(int code, std::string description) {
  // An empty description takes the code's standard error.
  const LocationError error =
      description.empty() ? LocationError::withCode(code) : LocationError{code, description};
  std::vector<Core::Post> posts;
  {
    std::lock_guard lock(core_->mutex);
    for (const auto& manager : core_->liveManagers()) {
      // Only active managers are told; their pending requests end, but their updating and
      // monitoring flags stay set.
      if (!manager->active()) continue;
      manager->endRequestLocked();
      posts.push_back(Core::failure(manager, error));
    }
  }
  Core::post(std::move(posts));
}

std::vector<SimulatedLocationService::ManagerState> SimulatedLocationService::managers() const {
  std::lock_guard lock(core_->mutex);
  std::vector<ManagerState> states;
  for (const auto& manager : core_->liveManagers()) states.push_back(manager->snapshotLocked());
  return states;
}

std::optional<SimulatedLocationService::ManagerState> SimulatedLocationService::state(
    const LocationManager& manager) const {
  // A manager from another service or another implementation yields nullopt rather than another
  // core's state.
  const auto* ours = dynamic_cast<const Manager*>(&manager);
  if (!ours || ours->core() != core_.get()) return std::nullopt;
  std::lock_guard lock(core_->mutex);
  return ours->snapshotLocked();
}

std::vector<CircularRegion> SimulatedLocationService::monitoredRegions() const {
  std::lock_guard lock(core_->mutex);
  return core_->regionList();
}

}  // namespace tarvolin::platform
