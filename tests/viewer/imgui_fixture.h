// The ImGui test fixture lives in tests/support so that every layer's panel tests share it.
#pragma once

#include "support/imgui_fixture.h"
