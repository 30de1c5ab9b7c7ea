#pragma once

// JSON readers and writers of the protocol's enumerations and records, shared by the record
// files of this folder. They live in the records' namespace so the generic readers of
// JSONCoding.hpp find them for nested records and arrays.

#include "ControlProtocol/JSONCoding.hpp"
#include "ControlProtocol/LumarenControlResponse.hpp"

namespace lumaren::control {

bool read(const coding::json& j, LumarenControlRequest::Command& out);
bool read(const coding::json& j, LumarenControlImageSetting& out);
bool read(const coding::json& j, LumarenControlBrightnessBackend& out);
bool read(const coding::json& j, LumarenControlResolution& out);
bool read(const coding::json& j, LumarenControlDisplay& out);
bool read(const coding::json& j, LumarenControlBrightnessBoostState& out);
bool read(const coding::json& j, LumarenControlHDRState& out);
bool read(const coding::json& j, LumarenControlRotationState& out);
bool read(const coding::json& j, LumarenControlInput& out);
bool read(const coding::json& j, LumarenControlInputs& out);
bool read(const coding::json& j, LumarenControlPreset& out);
bool read(const coding::json& j, LumarenControlVirtualDisplay& out);
bool read(const coding::json& j, LumarenControlImageAdjustment& out);

coding::json toJSON(const LumarenControlRequest& r);
coding::json toJSON(const LumarenControlResponse& r);

}  // namespace lumaren::control
