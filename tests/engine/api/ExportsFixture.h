// The recording settings the exported-interface tests start from: a small
// picture at 10 fps, on the suite's display and microphone.
#pragma once

#include "RecordingEnvironment.h"
#include "capmill/capmill.h"

namespace testsupport {

class ExportsTest : public RecordingSuite<640, 480> {
 protected:
  void SetUp() override {
    RecordingSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    qelsetFrameRate(10);
    qelSetCrf(30);
    qelSetVideoRes(640, 480);
  }
  TempDir dir_;
};

}  // namespace testsupport
