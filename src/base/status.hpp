// Status codes of libvorsk. 0 is success; message codes have a text in the
// message table; internal codes are mapped to message codes when an
// evaluation returns.
#pragma once

namespace vorsk::status {

inline constexpr int kOk = 0;

// Message codes.
inline constexpr int kEefMissing = 3802503;             // "EEF file does not exist."
inline constexpr int kEefInput = 3802504;               // "EEF file input error."
inline constexpr int kEefOutput = 3802505;              // "EEF file output error."
inline constexpr int kHmOpen = 3802506;                 // "Open Hypermatrix file error."
inline constexpr int kHmClose = 3802507;                // "Close Hypermatrix file error."
inline constexpr int kHmOperation = 3802508;            // "Hypermatrix Operation Error."
inline constexpr int kModesMissing = 3802509;           // "Required modes do not exist."
inline constexpr int kNoValidNodes = 3802510;
inline constexpr int kNoValidElements = 3802511;
inline constexpr int kInvalidFunctionPoint = 3802512;
inline constexpr int kNoValidMaterial = 3802513;
inline constexpr int kInvalidInput = 3802514;
inline constexpr int kDatabaseError = 3802515;
inline constexpr int kNoActiveModes = 3802516;
inline constexpr int kNoValidNodesOrElements = 3802517;
inline constexpr int kOp2Open = 3802518;
inline constexpr int kOp2Output = 3802519;
inline constexpr int kCoordinateSystem = 3802520;
inline constexpr int kFunctionError = 3802521;
inline constexpr int kEventModesMismatch = 3802523;
inline constexpr int kInvalidResultType = 3802533;
inline constexpr int kEvaluationError = 3802534;
inline constexpr int kNothingSolved = 3802535;
inline constexpr int kNoBeamRecoveryPoints = 3802536;
inline constexpr int kOutOfMemoryDuration = 3802537;
inline constexpr int kOutOfMemoryFrequency = 3802538;
inline constexpr int kOutOfMemoryModesDuration = 3802539;
inline constexpr int kOutOfMemoryModesFrequency = 3802540;
inline constexpr int kOutOfMemoryNodesDuration = 3802541;
inline constexpr int kOutOfMemoryElementsDuration = 3802542;
inline constexpr int kOutOfMemoryNodesFrequency = 3802543;
inline constexpr int kOutOfMemoryElementsFrequency = 3802544;
inline constexpr int kOutOfMemoryNodesPoints = 3802545;
inline constexpr int kOutOfMemoryElementsPoints = 3802546;
inline constexpr int kNegativeOrdinate = 3802547;
inline constexpr int kNegativeAbscissa = 3802548;
inline constexpr int kEefMismatch = 3802551;
inline constexpr int kSpectralLines = 3802550;
inline constexpr int kNoCsdNode = 3802552;
inline constexpr int kNoCsdElement = 3802553;
inline constexpr int kStoreBadDimension = 3802602;      // work store: bad size or exhausted
inline constexpr int kStoreMarkAbove = 3802603;
inline constexpr int kStoreMarkBelow = 3802604;
inline constexpr int kStoreTooShort = 3802605;
inline constexpr int kStoreAllocation = 3802606;

// Statuses of the modal OP2 set-up and reads.
inline constexpr int kOp2ControlMissing = 3800005;     // file control or its result reader missing
inline constexpr int kOp2NoNormalModes = 3800011;      // the modal file holds no normal modes
inline constexpr int kOp2ModesNotInLama = 3800012;     // the normal-mode records do not match LAMA
inline constexpr int kOp2GridsUnknown = 3800013;       // eigenvectors but no grid list (no GEOM1, BGPDT, ...)
inline constexpr int kOp2NoResultReader = 3801001;     // element read without a result reader
inline constexpr int kOp2RecordKindAbsent = 3801011;   // the modal file holds no records of a kind
inline constexpr int kModalPropertiesUnreadable = 3;   // eigenvalue table missing or too short

// First code of the library's message range and the size of the range.
inline constexpr int kMessageRangeFirst = 3802501;
inline constexpr int kMessageRangeCount = 499;

// Internal codes.
inline constexpr int kHmFileOpen = 35;           // hypermatrix file cannot be opened
inline constexpr int kHmFileOpen2 = 161;
inline constexpr int kHmFileClose = 162;         // hypermatrix file cannot be closed
inline constexpr int kValueNotFound = 992;       // value search found nothing
inline constexpr int kBadCheckValue = 3024;      // component selection: check value not 0 or +-1..4
inline constexpr int kWorkStoreExhausted = 3081;
inline constexpr int kInvalidAllowable = 5305;  // strength: allowable or material value unusable
inline constexpr int kUnsupported = 5307;        // unsupported data type or option
inline constexpr int kInvalid = 5309;            // invalid input or evaluation error
inline constexpr int kStoreFailure = 5310;       // matrix-store failure
inline constexpr int kUnsupportedForms = 5311;   // unsupported pair of input and output forms
inline constexpr int kHeaderError = 5312;        // function-record header error
inline constexpr int kEefTable = 5319;           // invalid EEF table request
inline constexpr int kResultType = 5322;         // invalid result type
inline constexpr int kNoNodesOrElements = 5324;
inline constexpr int kNegativeOrdinateInternal = 5434;
inline constexpr int kNegativeAbscissaInternal = 5435;
inline constexpr int kEvaluationFailed = -1;
inline constexpr int kNothingSolvedInternal = -996;
inline constexpr int kNoBeamPointsInternal = -997;

// Statuses of the element frames.
inline constexpr int kNoDescriptor = 2206;       // no element descriptor (or no frame rule) for the element
inline constexpr int kSolidOrder = 4;            // solid order outside the frame rule
inline constexpr int kDegenerateFrame = 1;       // two defining vectors of a solid frame are parallel

// Kinds passed to report_routine_error.
inline constexpr int kOwnCode = 3;     // the routine's own code
inline constexpr int kCalleeCode = 4;  // a code passed on from a callee

}  // namespace vorsk::status
