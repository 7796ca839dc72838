// The open-table slots (placeholder until the slot handlers land).
#pragma once

struct SlotState {};
