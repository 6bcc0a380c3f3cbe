/*
 * Constructs the process-wide Environment, giving each slot a factory that builds the Linux
 * default on first get(). Several factories ask other slots, so first use cascades. The deployment
 * reads the sandbox; the HTTP and messaging clients read the deployment's caFile; the application
 * reads bundleIdentifier and appVersion. A value set into a slot before that first call is used
 * instead, and its factory never runs.
 */
#include "platform/Environment.hpp"

#include <cerrno>

#include "platform/storage/SqliteDefaultsSuite.hpp"

namespace tarvolin::platform {

namespace {
std::string programName() {
  // program_invocation_short_name is a GNU libc global; "host" is used when it is null or empty.
  const char* name = program_invocation_short_name;
  return name && *name ? name : "host";
}
}  // namespace

Environment& Environment::current() {
  // Never destroyed: threads of the stand-ins may still run while the process exits.
  static Environment* environment = new Environment();
  return *environment;
}

Environment::Environment()
    : clock_([] { return std::make_shared<SystemClock>(); }),
      mainQueue_([] { return std::make_shared<ThreadMainLoop>(); }),
      backgroundQueue_([] { return std::make_shared<ThreadPoolQueue>(2); }),
      sandbox_([this] {
        // A root that cannot be found is printed once on the console, and the refused sandbox
        // carries the reason, which Deployment::load later puts into its unconfigured line.
        std::string problem;
        if (auto root = Sandbox::defaultRoot(&problem)) return std::make_shared<Sandbox>(*root);
        console()->printLine("Tarvolin keeps no files: " + problem);
        return std::make_shared<Sandbox>(Sandbox::refused(problem));
      }),
      deployment_([this] { return Deployment::load(*sandbox()); }),
      // Without a sandbox there is no suite and no secure store: reads give their defaults.
      defaults_([this]() -> std::shared_ptr<DefaultsStore> {
        auto sandbox = this->sandbox();
        if (!sandbox->usable()) return nullptr;
        return std::make_shared<SqliteDefaultsStore>(sandbox->preferences());
      }),
      secureStore_([this]() -> std::shared_ptr<SecureStore> {
        auto sandbox = this->sandbox();
        if (!sandbox->usable()) return nullptr;
        return std::make_shared<FileSecureStore>(sandbox->library() / "Keychain");
      }),
      application_([this] {
        // bundleIdentifier falls back to the program's short name, and appVersion falls back to
        // "1.0".
        auto d = deployment();
        return std::make_shared<HostApplication>(d->value("bundleIdentifier", programName()),
                                                 d->value("appVersion", "1.0"));
      }),
      device_([this] {
        LinuxDevice::Options options;
        // The vendor identifier is kept in a file under the sandbox's library folder.
        options.vendorIdentifierFile = sandbox()->library() / "VendorIdentifier";
        return std::make_shared<LinuxDevice>(std::move(options));
      }),
      notificationCenter_([] { return std::make_shared<NotificationCenter>(); }),
      motion_([] { return std::make_shared<MotionAuthorization>(); }),
      reachability_([] { return std::make_shared<RouteTableReachability>(); }),
      console_([] { return std::make_shared<StdoutConsole>(); }),
      locationService_([] { return makeDefaultLocationService(); }),
      httpSession_([this] {
        CurlHttpSession::Options options;
        // The HTTP session and the messaging client take the same caFile from the deployment, so
        // one test CA applies to both.
        options.caFile = deployment()->caFile();
        return std::make_shared<CurlHttpSession>(std::move(options));
      }),
      iotMessaging_([this] {
        PahoIotMessaging::Options options;
        options.caFile = deployment()->caFile();
        return std::make_shared<PahoIotMessaging>(std::move(options));
      }) {}

}  // namespace tarvolin::platform
