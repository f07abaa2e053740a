// A lock run's request as a terminal front end makes one, for the tests of
// the run on its own: 100000 iterations, passphrase mode.
#pragma once

#include "locker/lock_run.h"

#include <string>

namespace qvel_test {

inline locker::TLockRequest LockRequest(const std::string& Source, const std::string& Output,
                                        const std::string& Name, const std::string& Pass1,
                                        const std::string& Pass2) {
    locker::TLockRequest Request;
    Request.Source = Source;
    Request.Output = Output;
    Request.Name = Name;
    Request.Pass1 = Pass1;
    Request.Pass2 = Pass2;
    Request.Iterations = 100000;
    return Request;
}

} // namespace qvel_test
