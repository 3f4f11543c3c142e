#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "engine/engine.h"
#include "engine/tables.h"

// Every test starts from a fresh engine; the tables are built once per binary.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
    E = std::make_unique<waves::TEngine>();
  }

  // The note operations as the render applies them at the start of a block:
  // queued, then taken in, so a test can look at the voices right away.
  void NoteOn(int32_t Id, float Frequency, float Volume) {
    ASSERT_TRUE(E->NoteOn(Id, Frequency, Volume));
    E->ApplyPendingNotes();
  }
  void NoteMove(int32_t Id, float Frequency, float Volume) {
    ASSERT_TRUE(E->NoteMove(Id, Frequency, Volume));
    E->ApplyPendingNotes();
  }
  void NoteOff(int32_t Id) {
    ASSERT_TRUE(E->NoteOff(Id));
    E->ApplyPendingNotes();
  }
  void ReleaseAllVoices() {
    ASSERT_TRUE(E->ReleaseAllVoices());
    E->ApplyPendingNotes();
  }

  std::unique_ptr<waves::TEngine> E;
};
