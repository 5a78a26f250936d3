// The fields of the event definition, its record tables and the option
// arrays that the run host sets, by the numbers the evaluation reads them at.
#pragma once

#include <cstddef>

namespace vorsk::run {

// The event's integer settings (Xihdfld3: field k is int 245 + k of the event definition).
inline constexpr int kAnalysisKind = 2, kRecoveryVariant = 3, kSet2Modes = 7, kSet1Modes = 8, kRandomMethod = 11,
              kModeRecords = 24, kForceRecords = 26, kMotionRecords = 27, kActiveModes = 28, kExtraPoints = 45,
              kSpacing = 52, kDataKind = 53, kIntervals = 54, kMotionType = 56, kUnitsFirst = 61;
// Floats of the event definition (from 1).
inline constexpr int kStart = 1, kEnd = 2, kOutputStart = 6, kOutputLength = 7;
// The longest file name the evaluation holds (the rest is cut).
inline constexpr size_t kLongestEvaluationName = 1024;
// Record fields (from 1).
inline constexpr int kRecordActive = 1, kRecordSet = 2, kRecordMode = 3, kRecordGrid = 1, kRecordComponent = 2,
              kRecordFunction = 17, kRecordFunctionNumber = 20;
// Availability of the record's nodal results (displacement, velocity,
// acceleration): set on enforced-motion records, whose connection mode the
// model is checked to hold.
inline constexpr int kRecordNodal = 6;
inline constexpr int kRealFrequency = 1, kRealDamping = 5, kRealStructural = 6, kRealMass = 8, kRealScale = 1, kRealPhase = 2,
              kRealSpeed = 3, kRealHeight = 4, kRealStep = 9, kRealDuration = 10;
// The design inputs of a DDAM event on its enforced-motion record.
inline constexpr int kDdamShip = 17, kDdamLocation = 18, kDdamResponse = 19, kDdamDirection = 20;
// Cross records: the event's count, the two members, how the cross-PSD is formed.
inline constexpr int kCrossRecords = 30, kCrossFirst = 13, kCrossSecond = 14, kCrossKind = 16, kCrossOwnFunction = 3;
// Analysis kinds and evaluation types.
inline constexpr int kTimeKind = 2, kFrequencyKind = 3, kRandomKind = 4, kSpectrumKind = 5;
inline constexpr int kStrength = 2;
inline constexpr int kContours = 1, kPeaks = 31, kRandomContours = 21, kNodeFunctions = 11, kElementFunctions = 16, kTransferFunctions = 91, kTransmissibility = 93;
// The sweep of transfer functions and transmissibility: its first and last
// frequency (float options), the most extra points per interval, the
// spacing of those points (2: linear) and the quantity of a unit base motion.
inline constexpr int kSweepStart = 151, kSweepEnd = 152, kSweepExtraPoints = 271, kSweepScheme = 276, kSweepInputQuantity = 279;

}  // namespace vorsk::run
