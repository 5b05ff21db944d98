// The Direct3D layer for one test: the display fixture's window and backend, with D3D_Init in
// place of DD_Init. The device's test settings are cleared before and after each test; tests
// that set some call ChangeMode themselves.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/graphics/d3d_layer.h"
#include "platform/d3d/d3d.h"
#include "tests/support/display_fixture.h"

namespace testing_support {

class D3DFixture : public DisplayFixture {
 protected:
  // mode_on_start: set a 640×480 window mode with hardware devices in SetUp.
  explicit D3DFixture(int screen_bits = 32, bool mode_on_start = true)
      : DisplayFixture(screen_bits), mode_on_start_(mode_on_start) {}

  bool SetUpDisplay() override {
    win::d3d::SetTestSettings(win::d3d::TestSettings());
    d3d_ = D3D_Init(window_, 0);
    EXPECT_NE(d3d_, nullptr);
    if (d3d_ && mode_on_start_) {
      EXPECT_EQ(D3D_ChangeDisplayMode(0, 640, 480, 0, 1), 0);
    }
    return false;
  }
  void TearDown() override {
    if (D3D_GetContext()) D3D_Release();
    win::d3d::SetTestSettings(win::d3d::TestSettings());
    DisplayFixture::TearDown();
  }

  win::HRESULT ChangeMode(int hardware, const win::d3d::TestSettings& settings = win::d3d::TestSettings()) {
    win::d3d::SetTestSettings(settings);
    return D3D_ChangeDisplayMode(0, 640, 480, 0, hardware);
  }

  // The log's lines (without CR LF), from the first one that equals `from` on, or all of them.
  std::vector<std::string> LogLines(const std::string& from = "") const {
    std::vector<std::string> lines;
    std::istringstream in(Log());
    bool taking = from.empty();
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!taking && line == from) taking = true;
      if (taking) lines.push_back(line);
    }
    return lines;
  }

  bool mode_on_start_;
  D3DContext* d3d_ = nullptr;
};

}  // namespace testing_support
