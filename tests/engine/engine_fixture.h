#pragma once
#include <gtest/gtest.h>

#include "engine/calc_thread.h"
#include "engine/render.h"
#include "engine/tables.h"
#include "engine/voices.h"
#include "settings/settings_store.h"

// Every test starts from a fresh engine; the tables are built once per binary.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
    waves::ResetEngineState();
  }
};
