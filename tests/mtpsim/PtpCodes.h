/*
 * Names the PTP/MTP numbers the simulated phone and its tests use: container types and header
 * size, operation codes, response codes, event codes, object formats, object property codes,
 * property data types and a few special parameter values. Each is a constexpr constant in a nested
 * namespace, so code reads ptp::op::GetObject or ptp::rc::OK instead of repeating the raw number.
 */
#pragma once

#include <cstdint>

// The PTP/MTP numbers the simulated phone speaks, named once for the phone and its tests.
namespace mtpsim::ptp
{

// The value sits in the 16-bit type field at byte offset 4 of each container header, where
// SimulatedPhone reads it to tell a command from its data phase.
enum class ContainerType : std::uint16_t { Command = 1, Data = 2, Response = 3, Event = 4 };
// The header is a 32-bit total length, a 16-bit type, a 16-bit code and a 32-bit transaction id,
// all little-endian: 4 + 2 + 2 + 4 = 12 bytes, with parameters or a payload after it.
constexpr std::uint32_t kHeaderBytes = 12;

namespace op
{
constexpr std::uint16_t GetDeviceInfo = 0x1001;
constexpr std::uint16_t OpenSession = 0x1002;
constexpr std::uint16_t CloseSession = 0x1003;
constexpr std::uint16_t GetStorageIDs = 0x1004;
constexpr std::uint16_t GetStorageInfo = 0x1005;
constexpr std::uint16_t GetNumObjects = 0x1006;
constexpr std::uint16_t GetObjectHandles = 0x1007;
constexpr std::uint16_t GetObjectInfo = 0x1008;
constexpr std::uint16_t GetObject = 0x1009;
constexpr std::uint16_t DeleteObject = 0x100B;
constexpr std::uint16_t SendObjectInfo = 0x100C;
constexpr std::uint16_t SendObject = 0x100D;
// The object-property operations sit in the 0x98xx range that MTP adds on top of PTP's 0x10xx
// operations.
constexpr std::uint16_t GetObjectPropsSupported = 0x9801;
constexpr std::uint16_t GetObjectPropDesc = 0x9802;
constexpr std::uint16_t GetObjectPropValue = 0x9803;
constexpr std::uint16_t SetObjectPropValue = 0x9804;
} // namespace op

namespace rc
{
// Response codes go in the code field of a Response container, in the same transaction as the
// command they answer.
constexpr std::uint16_t OK = 0x2001;
constexpr std::uint16_t GeneralError = 0x2002;
constexpr std::uint16_t SessionNotOpen = 0x2003;
constexpr std::uint16_t OperationNotSupported = 0x2005;
constexpr std::uint16_t IncompleteTransfer = 0x2007;
constexpr std::uint16_t InvalidStorageID = 0x2008;
constexpr std::uint16_t InvalidObjectHandle = 0x2009;
constexpr std::uint16_t DevicePropNotSupported = 0x200A;
constexpr std::uint16_t StoreFull = 0x200C;
constexpr std::uint16_t ObjectWriteProtected = 0x200D;
constexpr std::uint16_t StoreNotAvailable = 0x2013;
constexpr std::uint16_t NoValidObjectInfo = 0x2015;
constexpr std::uint16_t DeviceBusy = 0x2019;
constexpr std::uint16_t InvalidParentObject = 0x201A;
constexpr std::uint16_t InvalidParameter = 0x201D;
constexpr std::uint16_t SessionAlreadyOpen = 0x201E;
constexpr std::uint16_t InvalidObjectPropCode = 0xA801;
} // namespace rc

namespace event
{
// Event codes travel in Event containers on the interrupt endpoint, not as replies to a command.
constexpr std::uint16_t ObjectAdded = 0x4002;
constexpr std::uint16_t ObjectRemoved = 0x4003;
constexpr std::uint16_t StoreAdded = 0x4004;
constexpr std::uint16_t StoreRemoved = 0x4005;
constexpr std::uint16_t ObjectInfoChanged = 0x4007;
} // namespace event

namespace format
{
constexpr std::uint16_t Undefined = 0x3000;
constexpr std::uint16_t Association = 0x3001;
constexpr std::uint16_t Wav = 0x3008;
constexpr std::uint16_t Mp3 = 0x3009;
constexpr std::uint16_t Jpeg = 0x3801;
constexpr std::uint16_t Png = 0x380B;
constexpr std::uint16_t Mp4 = 0xB982;
constexpr std::uint16_t ThreeGp = 0xB984;
} // namespace format

namespace prop
{
constexpr std::uint16_t StorageID = 0xDC01;
constexpr std::uint16_t ObjectFormat = 0xDC02;
constexpr std::uint16_t ProtectionStatus = 0xDC03;
constexpr std::uint16_t ObjectSize = 0xDC04;
constexpr std::uint16_t ObjectFileName = 0xDC07;
constexpr std::uint16_t DateModified = 0xDC09;
constexpr std::uint16_t ParentObject = 0xDC0B;
constexpr std::uint16_t PersistentUID = 0xDC41;
constexpr std::uint16_t Name = 0xDC44;
} // namespace prop

namespace datatype
{
constexpr std::uint16_t Uint16 = 0x0004;
constexpr std::uint16_t Uint32 = 0x0006;
constexpr std::uint16_t Uint64 = 0x0008;
constexpr std::uint16_t Uint128 = 0x000A;
constexpr std::uint16_t String = 0xFFFF;
} // namespace datatype

constexpr std::uint16_t kAssociationGenericFolder = 0x0001;
// Both special values are the all-ones 32-bit value; they keep separate names so each parameter
// position reads as what it means.
constexpr std::uint32_t kAllStorages = 0xFFFFFFFF;
constexpr std::uint32_t kRootParent = 0xFFFFFFFF;

} // namespace mtpsim::ptp
