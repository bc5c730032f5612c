// Takes the scanner's frame observer off when it goes out of scope. Declared
// after whatever the observer uses, it removes the observer before that goes,
// also when an assertion leaves the test early (on_frame waits until no call
// of the observer is running).
#pragma once

#include <scansim/scanner.h>

namespace test {

class ObserverOff {
 public:
  explicit ObserverOff(scansim::Scanner& scanner) : scanner_(scanner) {}
  ~ObserverOff() { scanner_.on_frame(nullptr); }
  ObserverOff(const ObserverOff&) = delete;
  ObserverOff& operator=(const ObserverOff&) = delete;

 private:
  scansim::Scanner& scanner_;
};

}  // namespace test
