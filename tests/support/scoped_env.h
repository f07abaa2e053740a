// An environment variable set for a scope and put back as it was.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace qvel_test {

class TScopedEnv {
public:
    TScopedEnv(std::string AName, const std::string& Value) : FName(std::move(AName)) {
        if (const char* Old = std::getenv(FName.c_str())) {
            FOld = Old;
        }
        setenv(FName.c_str(), Value.c_str(), 1);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;
    ~TScopedEnv() {
        if (FOld) {
            setenv(FName.c_str(), FOld->c_str(), 1);
        } else {
            unsetenv(FName.c_str());
        }
    }

private:
    std::string FName;
    std::optional<std::string> FOld;
};

} // namespace qvel_test
