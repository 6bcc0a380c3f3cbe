// A deployment setting given through its environment variable for the length of a scope. The
// environment's deployment, and the services it makes from it (the HTTP session, the messaging
// service), are made afresh with the setting, and again without it once the scope ends, so that
// neither an earlier test nor a later one sees another's.
#pragma once

#include <stdlib.h>

#include <string>

#include "platform/Environment.hpp"

namespace tarvolin::testing {

class DeploymentVariable {
 public:
  DeploymentVariable(std::string name, const std::string& value) : name_(std::move(name)) {
    ::setenv(name_.c_str(), value.c_str(), 1);
    forgetDeployment();
  }
  ~DeploymentVariable() {
    ::unsetenv(name_.c_str());
    forgetDeployment();
  }
  DeploymentVariable(const DeploymentVariable&) = delete;
  DeploymentVariable& operator=(const DeploymentVariable&) = delete;

 private:
  static void forgetDeployment() {
    auto& environment = platform::Environment::current();
    environment.setDeployment(nullptr);
    environment.setHttpSession(nullptr);
    environment.setIotMessaging(nullptr);
  }

  std::string name_;
};

}  // namespace tarvolin::testing
