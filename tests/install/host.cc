// A host outside the project: it sees only the installed headers and library.
#include <tarvolin/Location.hpp>
#include <tarvolin/TarvolinUser.hpp>

#include <cstdio>

#include <nlohmann/json.hpp>

int main() {
  const auto user = tarvolin::TarvolinUser::fromDictionary(
      nlohmann::json::parse(R"({"data":{"user_id":"U1","account_id":"A1"}})"));
  const tarvolin::Location berlin({52.5200, 13.4050}, 0, 5, 5, tarvolin::Location::Timestamp{});
  const tarvolin::Location potsdam({52.3906, 13.0645}, 0, 5, 5, tarvolin::Location::Timestamp{});
  std::printf("%s %s %.0f km\n", user.userId().c_str(), user.account_id().c_str(),
              berlin.distance(potsdam) / 1000);
  return 0;
}
