/*
 * Simulates an MTP phone in memory for tests: handle takes one request and its optional data
 * phase, logs the operation code and passes it to a builder that encodes the reply as
 * little-endian PTP datasets. Every builder works on the same state: the objects by handle, the
 * storages, the open session id, the locked flag that hides all storages, and m_pendingSend, which
 * ties a SendObjectInfo to the SendObject that must come right after it. The test-side helpers
 * such as addFile, removeOnPhone, addCard and setLocked change that state directly and queue
 * events only while a session is open. Most operations need OpenSession first; GetDeviceInfo does
 * not.
 */
#include "MtpDevice.h"

#include "PtpCodes.h"

#include <algorithm>
#include <array>

namespace mtpsim
{
namespace
{

// Writes the low 16 bits, low byte first; higher bits of v are dropped.
void put16(Bytes &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Little-endian, so 0x12345678 becomes 78 56 34 12.
void put32(Bytes &out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

void put64(Bytes &out, std::uint64_t v)
{
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// Little-endian read of two bytes; the caller must make sure in[at + 1] exists.
std::uint32_t get16(const Bytes &in, std::size_t at)
{
    return static_cast<std::uint32_t>(in[at] | in[at + 1] << 8);
}

std::uint32_t get32(const Bytes &in, std::size_t at)
{
    return get16(in, at) | get16(in, at + 2) << 16;
}

// A PTP array is a 32-bit element count followed by the elements, so an empty array is four zero
// bytes.
void putArray16(Bytes &out, const std::vector<std::uint16_t> &values)
{
    put32(out, static_cast<std::uint32_t>(values.size()));
    for (std::uint16_t v : values)
        put16(out, v);
}

void putArray32(Bytes &out, const std::vector<std::uint32_t> &values)
{
    put32(out, static_cast<std::uint32_t>(values.size()));
    for (std::uint32_t v : values)
        put32(out, v);
}

// A success reply carrying only response parameters and no data phase.
Reply ok(std::vector<std::uint32_t> params = {})
{
    return Reply{ptp::rc::OK, std::move(params), std::nullopt};
}

Reply okData(Bytes data)
{
    return Reply{ptp::rc::OK, {}, std::move(data)};
}

Reply fail(std::uint16_t code)
{
    return Reply{code, {}, std::nullopt};
}

// The operations listed in DeviceInfo; handle rejects any other code as unsupported, before it
// checks for a session.
constexpr std::array<std::uint16_t, 16> kOperations{{
    ptp::op::GetDeviceInfo,
    ptp::op::OpenSession,
    ptp::op::CloseSession,
    ptp::op::GetStorageIDs,
    ptp::op::GetStorageInfo,
    ptp::op::GetNumObjects,
    ptp::op::GetObjectHandles,
    ptp::op::GetObjectInfo,
    ptp::op::GetObject,
    ptp::op::DeleteObject,
    ptp::op::SendObjectInfo,
    ptp::op::SendObject,
    ptp::op::GetObjectPropsSupported,
    ptp::op::GetObjectPropDesc,
    ptp::op::GetObjectPropValue,
    ptp::op::SetObjectPropValue,
}};

constexpr std::array<std::uint16_t, 5> kEvents{{ptp::event::ObjectAdded, ptp::event::ObjectRemoved,
                                                ptp::event::StoreAdded, ptp::event::StoreRemoved,
                                                ptp::event::ObjectInfoChanged}};

constexpr std::array<std::uint16_t, 8> kFormats{
    {ptp::format::Undefined, ptp::format::Association, ptp::format::Wav, ptp::format::Mp3,
     ptp::format::Jpeg, ptp::format::Png, ptp::format::Mp4, ptp::format::ThreeGp}};

struct PropInfo {
    std::uint16_t code;
    std::uint16_t type;
    bool writable;
};

// Only the file name is writable, which matches setPropValue refusing every other property.
constexpr std::array<PropInfo, 9> kProps{{
    {ptp::prop::StorageID, ptp::datatype::Uint32, false},
    {ptp::prop::ObjectFormat, ptp::datatype::Uint16, false},
    {ptp::prop::ProtectionStatus, ptp::datatype::Uint16, false},
    {ptp::prop::ObjectSize, ptp::datatype::Uint64, false},
    {ptp::prop::ObjectFileName, ptp::datatype::String, true},
    {ptp::prop::DateModified, ptp::datatype::String, false},
    {ptp::prop::ParentObject, ptp::datatype::Uint32, false},
    {ptp::prop::PersistentUID, ptp::datatype::Uint128, false},
    {ptp::prop::Name, ptp::datatype::String, false},
}};

const PropInfo *findProp(std::uint16_t code)
{
    for (const PropInfo &p : kProps)
        if (p.code == code)
            return &p;
    return nullptr;
}

// Empty segments are dropped, so "/a//b/" gives a and b, and "" or "/" gives nothing.
std::vector<std::string> splitPath(const std::string &path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// The extension after the last dot is lowercased in ASCII only, so "X.MP3" maps to Mp3; a name
// with no dot or an unknown extension maps to Undefined.
std::uint16_t formatFor(const std::string &name)
{
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (ext == "mp3")
        return ptp::format::Mp3;
    if (ext == "wav")
        return ptp::format::Wav;
    if (ext == "jpg" || ext == "jpeg")
        return ptp::format::Jpeg;
    if (ext == "png")
        return ptp::format::Png;
    if (ext == "mp4")
        return ptp::format::Mp4;
    if (ext == "3gp")
        return ptp::format::ThreeGp;
    return ptp::format::Undefined;
}

} // namespace

// Decodes UTF-8 by its lead byte and writes a PTP string: a count byte followed by UTF-16 units.
// Code points above 0xFFFF become surrogate pairs; for example U+1F600 minus 0x10000 is 0xF600,
// which gives D83D DE00.
void putString(Bytes &out, const std::string &utf8)
{
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::uint32_t cp = b;
        std::size_t extra = 0;
        if (b >= 0xF0) {
            cp = b & 0x07u;
            extra = 3;
        } else if (b >= 0xE0) {
            cp = b & 0x0Fu;
            extra = 2;
        } else if (b >= 0xC0) {
            cp = b & 0x1Fu;
            extra = 1;
        }
        // A sequence cut off at the end of the input keeps only the bytes that are there, but i
        // still moves past the full length the lead byte announced.
        for (std::size_t k = 1; k <= extra && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(cp));
        }
    }
    // An empty string is the single count byte 0, with no terminator.
    if (units.empty()) {
        out.push_back(0);
        return;
    }
    // A PTP string holds at most 254 units and its terminating zero.
    units.resize(std::min<std::size_t>(units.size(), 254));
    // The count includes the terminating zero, so 254 units are written with a count of 255.
    out.push_back(static_cast<std::uint8_t>(units.size() + 1));
    for (std::uint16_t u : units)
        put16(out, u);
    put16(out, 0);
}

// Reads a count byte and that many UTF-16 units, and returns false if either runs past the end.
// The offset moves past all counted units even when a zero unit ends the text early, so the next
// field is read from the right place. A count of 0 gives an empty string and true.
bool takeString(const Bytes &in, std::size_t &offset, std::string &utf8)
{
    utf8.clear();
    if (offset >= in.size())
        return false;
    const std::size_t count = in[offset++];
    if (offset + 2 * count > in.size())
        return false;
    std::vector<std::uint32_t> units;
    for (std::size_t k = 0; k < count; ++k)
        units.push_back(get16(in, offset + 2 * k));
    offset += 2 * count;
    for (std::size_t k = 0; k < units.size(); ++k) {
        std::uint32_t cp = units[k];
        if (cp == 0)
            break;
        // A high surrogate is joined with the unit after it; the combined code point is then
        // written as four UTF-8 bytes.
        if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < units.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[k + 1] - 0xDC00);
            ++k;
        }
        if (cp < 0x80) {
            utf8.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            utf8.push_back(static_cast<char>(0xC0 | cp >> 6));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            utf8.push_back(static_cast<char>(0xE0 | cp >> 12));
            utf8.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            utf8.push_back(static_cast<char>(0xF0 | cp >> 18));
            utf8.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            utf8.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return true;
}

// The phone starts with one fixed internal storage of 8 << 30 = 8589934592 bytes.
MtpDevice::MtpDevice()
{
    m_storages.push_back(
        Storage{kInternalStorage, "Internal shared storage", 8ull << 30, /*removable=*/false});
}

// These operations carry a data phase from the host, so the caller must collect it before calling
// handle.
bool MtpDevice::takesData(std::uint16_t code)
{
    return code == ptp::op::SendObjectInfo || code == ptp::op::SendObject ||
           code == ptp::op::SetObjectPropValue;
}

Reply MtpDevice::handle(const Request &request, const Bytes *data)
{
    m_requestLog.push_back(request.code);
    // Parameters the host did not send read as 0.
    const auto param = [&](std::size_t i) {
        return i < request.params.size() ? request.params[i] : 0u;
    };
    // Anything but SendObject ends the window in which an announced object may be sent.
    const std::uint32_t announced = m_pendingSend;
    if (request.code != ptp::op::SendObject)
        m_pendingSend = 0;

    if (request.code == ptp::op::GetDeviceInfo)
        return deviceInfo();
    if (request.code == ptp::op::OpenSession) {
        if (param(0) == 0)
            return fail(ptp::rc::InvalidParameter);
        // A second OpenSession is refused, and its reply carries the id of the session already
        // open.
        if (m_session != 0)
            return Reply{ptp::rc::SessionAlreadyOpen, {m_session}, std::nullopt};
        m_session = param(0);
        return ok();
    }
    if (std::find(kOperations.begin(), kOperations.end(), request.code) == kOperations.end())
        return fail(ptp::rc::OperationNotSupported);
    if (m_session == 0)
        return fail(ptp::rc::SessionNotOpen);

    switch (request.code) {
    case ptp::op::CloseSession:
        resetSession();
        return ok();
    case ptp::op::GetStorageIDs:
        return storageIds();
    case ptp::op::GetStorageInfo:
        return storageInfo(param(0));
    case ptp::op::GetNumObjects: {
        Reply handles = objectHandles(param(0), param(1), param(2));
        if (handles.code != ptp::rc::OK)
            return handles;
        // Reuses the handle listing and returns only its count, which is the array's first 32-bit
        // word.
        return ok({get32(*handles.data, 0)});
    }
    case ptp::op::GetObjectHandles:
        return objectHandles(param(0), param(1), param(2));
    case ptp::op::GetObjectInfo:
        return objectInfo(param(0));
    case ptp::op::GetObject:
        return getObject(param(0));
    case ptp::op::DeleteObject:
        return deleteObject(param(0));
    case ptp::op::SendObjectInfo:
        return sendObjectInfo(param(0), param(1), data);
    case ptp::op::SendObject:
        m_pendingSend = announced;
        return sendObject(data);
    case ptp::op::GetObjectPropsSupported:
        return propsSupported();
    case ptp::op::GetObjectPropDesc:
        return propDesc(static_cast<std::uint16_t>(param(0)));
    case ptp::op::GetObjectPropValue:
        return propValue(param(0), static_cast<std::uint16_t>(param(1)));
    case ptp::op::SetObjectPropValue:
        return setPropValue(param(0), static_cast<std::uint16_t>(param(1)), data);
    default:
        return fail(ptp::rc::OperationNotSupported);
    }
}

// Closing the session keeps every object, including any that was only half sent.
void MtpDevice::resetSession()
{
    // An object announced but never sent stays behind empty, as on a phone.
    m_session = 0;
    m_pendingSend = 0;
}

// The fields are written in the PTP DeviceInfo dataset's order: versions, extension text, the
// operation, event and format lists, and then the four identity strings.
Reply MtpDevice::deviceInfo() const
{
    Bytes out;
    put16(out, 100); // PTP version 1.00
    put32(out, 6);   // the MTP vendor extension
    put16(out, 100); // its version
    putString(out, "microsoft.com: 1.0; android.com: 1.0;");
    put16(out, 0); // functional mode
    putArray16(out, {kOperations.begin(), kOperations.end()});
    putArray16(out, {kEvents.begin(), kEvents.end()});
    putArray16(out, {}); // no device properties
    putArray16(out, {}); // no capture formats
    putArray16(out, {kFormats.begin(), kFormats.end()});
    putString(out, m_identity.manufacturer);
    putString(out, m_identity.model);
    putString(out, m_identity.version);
    putString(out, m_identity.serial);
    return okData(std::move(out));
}

// While locked, the reply still succeeds but lists no storages.
Reply MtpDevice::storageIds() const
{
    std::vector<std::uint32_t> ids;
    if (!m_locked)
        for (const Storage &s : m_storages)
            ids.push_back(s.id);
    Bytes out;
    putArray32(out, ids);
    return okData(std::move(out));
}

// While locked, every storage id is treated as unknown, as if the phone hid its storages.
const Storage *MtpDevice::storage(std::uint32_t id) const
{
    if (m_locked)
        return nullptr;
    for (const Storage &s : m_storages)
        if (s.id == id)
            return &s;
    return nullptr;
}

std::uint64_t MtpDevice::usedBytes(std::uint32_t id) const
{
    std::uint64_t used = 0;
    for (const auto &entry : m_objects)
        if (entry.second.storage == id)
            used += entry.second.data.size();
    return used;
}

// The override wins even while locked or for an unknown storage; otherwise the result is capacity
// minus the bytes held, and never below zero.
std::uint64_t MtpDevice::freeBytes(std::uint32_t id) const
{
    if (m_freeOverride)
        return *m_freeOverride;
    const Storage *s = storage(id);
    if (s == nullptr)
        return 0;
    const std::uint64_t used = usedBytes(id);
    return used >= s->capacity ? 0 : s->capacity - used;
}

Reply MtpDevice::storageInfo(std::uint32_t id) const
{
    const Storage *s = storage(id);
    if (s == nullptr)
        return fail(ptp::rc::InvalidStorageID);
    Bytes out;
    // The storage type is 3 for fixed RAM or 4 for removable, with a hierarchical file system and
    // read-write access.
    put16(out, s->removable ? 0x0004 : 0x0003); // removable or fixed RAM
    put16(out, 0x0002);                         // generic hierarchical
    put16(out, 0x0000);                         // read-write
    put64(out, s->capacity);
    put64(out, freeBytes(id));
    put32(out, 0xFFFFFFFF); // free objects: not counted
    putString(out, s->description);
    putString(out, "");
    return okData(std::move(out));
}

// Parent 0 lists every object on the storage, kRootParent lists only top-level objects, and any
// other parent must be an existing folder whose direct children are listed. While locked, the list
// is empty. Entries from listAlsoIn are appended when their folder equals the parent parameter
// exactly, whatever the storage or format filter.
Reply MtpDevice::objectHandles(std::uint32_t storageId, std::uint32_t format,
                               std::uint32_t parent) const
{
    if (storageId != ptp::kAllStorages && storage(storageId) == nullptr)
        return fail(ptp::rc::InvalidStorageID);
    if (parent != 0 && parent != ptp::kRootParent) {
        const auto it = m_objects.find(parent);
        if (it == m_objects.end())
            return fail(ptp::rc::InvalidObjectHandle);
        if (!it->second.folder)
            return fail(ptp::rc::InvalidParentObject);
    }
    std::vector<std::uint32_t> handles;
    for (const auto &entry : m_objects) {
        const Object &o = entry.second;
        if (m_locked)
            break;
        if (storageId != ptp::kAllStorages && o.storage != storageId)
            continue;
        if (format != 0 && o.format != format)
            continue;
        // Parent 0 asks for every object of the storage, all ones for its root.
        if (parent == ptp::kRootParent && o.parent != 0)
            continue;
        if (parent != 0 && parent != ptp::kRootParent && o.parent != parent)
            continue;
        handles.push_back(o.handle);
    }
    for (const auto &[object, folder] : m_listedAlso)
        if (folder == parent && !m_locked)
            handles.push_back(object);
    Bytes out;
    putArray32(out, handles);
    return okData(std::move(out));
}

Reply MtpDevice::objectInfo(std::uint32_t handle) const
{
    const auto it = m_objects.find(handle);
    if (it == m_objects.end())
        return fail(ptp::rc::InvalidObjectHandle);
    const Object &o = it->second;
    Bytes out;
    put32(out, o.storage);
    put16(out, o.format);
    put16(out, 0); // no protection
    // Sizes at or above 0xFFFFFFFF are reported as all ones, so a client must ask for the 64-bit
    // ObjectSize property to get the real size.
    put32(out,
          o.data.size() >= 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<std::uint32_t>(o.data.size()));
    put16(out, 0); // thumb format
    for (int i = 0; i < 6; ++i)
        put32(out, 0); // thumb size/width/height, image width/height/depth
    put32(out, o.parent);
    put16(out, o.folder ? ptp::kAssociationGenericFolder : 0);
    put32(out, 0);
    put32(out, 0);
    putString(out, o.name);
    putString(out, "");
    putString(out, o.modified);
    putString(out, "");
    return okData(std::move(out));
}

Reply MtpDevice::getObject(std::uint32_t handle) const
{
    const auto it = m_objects.find(handle);
    if (it == m_objects.end())
        return fail(ptp::rc::InvalidObjectHandle);
    // A folder has no content to send, so it is refused with the same code as a missing handle.
    if (it->second.folder)
        return fail(ptp::rc::InvalidObjectHandle);
    return okData(it->second.data);
}

// Erases children before their parent, depth first, so a folder takes its whole subtree with it.
void MtpDevice::eraseTree(std::uint32_t handle)
{
    std::vector<std::uint32_t> children;
    for (const auto &entry : m_objects)
        if (entry.second.parent == handle)
            children.push_back(entry.first);
    for (std::uint32_t child : children)
        eraseTree(child);
    m_objects.erase(handle);
}

Reply MtpDevice::deleteObject(std::uint32_t handle)
{
    // Every request is logged, including ones that fail.
    m_deleteLog.push_back(handle);
    // All ones: every object, as PTP says and as a phone that honours it does.
    if (handle == 0xFFFFFFFF) {
        m_objects.clear();
        return ok();
    }
    if (m_objects.find(handle) == m_objects.end())
        return fail(ptp::rc::InvalidObjectHandle);
    eraseTree(handle);
    return ok();
}

// except lets a rename ignore the object's own current entry.
bool MtpDevice::nameTaken(std::uint32_t storageId, std::uint32_t parent, const std::string &name,
                          std::uint32_t except) const
{
    for (const auto &entry : m_objects) {
        const Object &o = entry.second;
        if (o.handle != except && o.storage == storageId && o.parent == parent && o.name == name)
            return true;
    }
    return false;
}

// Registers a new object from an ObjectInfo dataset and, for a file, makes it the one the next
// SendObject fills. The format is read at offset 4 and the 32-bit size at offset 8. Storage 0
// means internal storage, and the root is kept as parent 0 but reported back as kRootParent.
Reply MtpDevice::sendObjectInfo(std::uint32_t storageId, std::uint32_t parent, const Bytes *data)
{
    // The object's name begins after the 52 fixed bytes of the ObjectInfo dataset.
    constexpr std::size_t kNameOffset = 52;
    if (data == nullptr || data->size() < kNameOffset + 1)
        return fail(ptp::rc::InvalidParameter);
    if (storageId == 0)
        storageId = kInternalStorage;
    if (storage(storageId) == nullptr)
        return fail(ptp::rc::InvalidStorageID);
    if (parent == ptp::kRootParent)
        parent = 0;
    if (parent != 0) {
        const auto it = m_objects.find(parent);
        if (it == m_objects.end() || !it->second.folder || it->second.storage != storageId)
            return fail(ptp::rc::InvalidParentObject);
    }

    Object o;
    o.format = static_cast<std::uint16_t>(get16(*data, 4));
    const std::uint64_t size = get32(*data, 8);
    std::size_t offset = kNameOffset;
    if (!takeString(*data, offset, o.name) || o.name.empty())
        return fail(ptp::rc::InvalidParameter);
    // Folders skip the free-space check, are complete at once and leave nothing pending.
    o.folder = o.format == ptp::format::Association;
    if (!o.folder && size > freeBytes(storageId))
        return fail(ptp::rc::StoreFull);
    // A phone's file system holds one entry per name in a folder; it does not replace.
    if (nameTaken(storageId, parent, o.name))
        return fail(ptp::rc::ObjectWriteProtected);

    o.handle = m_nextHandle++;
    o.storage = storageId;
    o.parent = parent;
    o.complete = o.folder;
    m_objects[o.handle] = o;
    if (!o.folder)
        m_pendingSend = o.handle;
    // When m_sentHandleLie is set, the reply names a handle other than the one stored, so a client
    // that trusts it will address the wrong object.
    return ok({storageId, parent == 0 ? ptp::kRootParent : parent,
               m_sentHandleLie ? *m_sentHandleLie : o.handle});
}

// Fills the object announced just before, then clears the pending handle; if any other request
// came in between, it fails with NoValidObjectInfo. A null data phase stores an empty file.
Reply MtpDevice::sendObject(const Bytes *data)
{
    const auto it = m_objects.find(m_pendingSend);
    m_pendingSend = 0;
    if (it == m_objects.end())
        return fail(ptp::rc::NoValidObjectInfo);
    it->second.data = data != nullptr ? *data : Bytes{};
    it->second.complete = true;
    return ok();
}

// Stores the bytes that arrived before a transfer broke off and marks the object incomplete, as a
// phone keeps a half-written file.
void MtpDevice::keepPartialSend(const Bytes &received)
{
    const auto it = m_objects.find(m_pendingSend);
    m_pendingSend = 0;
    if (it == m_objects.end())
        return;
    it->second.data = received;
    it->second.complete = false;
}

Reply MtpDevice::propsSupported() const
{
    Bytes out;
    put32(out, static_cast<std::uint32_t>(kProps.size()));
    for (const PropInfo &p : kProps)
        put16(out, p.code);
    return okData(std::move(out));
}

// The description is the code, the data type and a writable flag, then a zero default of the
// type's width (an empty string for strings), a group code of 0 and no form.
Reply MtpDevice::propDesc(std::uint16_t code) const
{
    const PropInfo *p = findProp(code);
    if (p == nullptr)
        return fail(ptp::rc::InvalidObjectPropCode);
    Bytes out;
    put16(out, p->code);
    put16(out, p->type);
    out.push_back(p->writable ? 1 : 0);
    switch (p->type) {
    case ptp::datatype::Uint16:
        put16(out, 0);
        break;
    case ptp::datatype::Uint32:
        put32(out, 0);
        break;
    case ptp::datatype::Uint64:
        put64(out, 0);
        break;
    case ptp::datatype::Uint128:
        put64(out, 0);
        put64(out, 0);
        break;
    default:
        putString(out, "");
    }
    put32(out, 0);    // group code
    out.push_back(0); // no form
    return okData(std::move(out));
}

Reply MtpDevice::propValue(std::uint32_t handle, std::uint16_t code) const
{
    const auto it = m_objects.find(handle);
    if (it == m_objects.end())
        return fail(ptp::rc::InvalidObjectHandle);
    const Object &o = it->second;
    Bytes out;
    switch (code) {
    case ptp::prop::StorageID:
        put32(out, o.storage);
        break;
    case ptp::prop::ObjectFormat:
        put16(out, o.format);
        break;
    case ptp::prop::ProtectionStatus:
        put16(out, 0);
        break;
    case ptp::prop::ObjectSize:
        put64(out, o.data.size());
        break;
    case ptp::prop::ObjectFileName:
    // Both properties return the same stored name.
    case ptp::prop::Name:
        putString(out, o.name);
        break;
    case ptp::prop::DateModified:
        putString(out, o.modified);
        break;
    case ptp::prop::ParentObject:
        put32(out, o.parent);
        break;
    case ptp::prop::PersistentUID:
        // The 128-bit id is built from the handle and the storage, followed by 64 zero bits, so it
        // is unique only while handles are not reused.
        put32(out, o.handle);
        put32(out, o.storage);
        put64(out, 0);
        break;
    default:
        return fail(ptp::rc::InvalidObjectPropCode);
    }
    return okData(std::move(out));
}

Reply MtpDevice::setPropValue(std::uint32_t handle, std::uint16_t code, const Bytes *data)
{
    const auto it = m_objects.find(handle);
    if (it == m_objects.end())
        return fail(ptp::rc::InvalidObjectHandle);
    // The object is checked first, so an unknown handle gives InvalidObjectHandle even for a
    // read-only property.
    if (code != ptp::prop::ObjectFileName)
        return fail(ptp::rc::ObjectWriteProtected);
    std::string name;
    std::size_t offset = 0;
    if (data == nullptr || !takeString(*data, offset, name) || name.empty())
        return fail(ptp::rc::InvalidParameter);
    Object &o = it->second;
    // A rename onto another object's name in the same folder is refused, just as on create.
    if (nameTaken(o.storage, o.parent, name, o.handle))
        return fail(ptp::rc::ObjectWriteProtected);
    o.name = name;
    return ok();
}

// Walks the path one name at a time from the root of internal storage and returns the last handle
// found. An empty path returns 0, the root. If a name is missing, it returns 0 when createFolders
// is false, or else creates a folder and goes on. If several objects share a name, the one met
// last in the loop wins.
std::uint32_t MtpDevice::resolve(const std::string &path, bool createFolders)
{
    std::uint32_t parent = 0;
    for (const std::string &part : splitPath(path)) {
        std::uint32_t found = 0;
        for (const auto &entry : m_objects) {
            const Object &o = entry.second;
            if (o.storage == kInternalStorage && o.parent == parent && o.name == part)
                found = o.handle;
        }
        if (found == 0) {
            if (!createFolders)
                return 0;
            Object folder;
            folder.handle = m_nextHandle++;
            folder.storage = kInternalStorage;
            folder.parent = parent;
            folder.name = part;
            folder.folder = true;
            folder.format = ptp::format::Association;
            m_objects[folder.handle] = folder;
            found = folder.handle;
        }
        parent = found;
    }
    return parent;
}

std::uint32_t MtpDevice::addFolder(const std::string &path)
{
    return resolve(path, true);
}

// For "/a/b.mp3", folder "a" is found or created and "b.mp3" is added inside it; ObjectAdded is
// queued only while a session is open.
std::uint32_t MtpDevice::addFile(const std::string &path, const Bytes &data)
{
    const auto slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    const std::uint32_t handle = addFileIn(resolve(path.substr(0, slash), true), name, data);
    if (m_session != 0)
        m_events.push_back(Event{ptp::event::ObjectAdded, {handle}});
    return handle;
}

// Adds the file with no name check and no event, and takes its format from the name.
std::uint32_t MtpDevice::addFileIn(std::uint32_t parent, const std::string &name, const Bytes &data)
{
    Object o;
    o.handle = m_nextHandle++;
    o.storage = kInternalStorage;
    o.parent = parent;
    o.name = name;
    o.format = formatFor(name);
    o.data = data;
    m_objects[o.handle] = o;
    return o.handle;
}

// Makes objectHandles also report object as a child of folder, alongside its real listing.
void MtpDevice::listAlsoIn(std::uint32_t object, std::uint32_t folder)
{
    m_listedAlso.emplace_back(object, folder);
}

// Returns false when the path does not exist; otherwise it erases the subtree and queues
// ObjectRemoved while a session is open.
bool MtpDevice::removeOnPhone(const std::string &path)
{
    const std::uint32_t handle = resolve(path, false);
    if (handle == 0)
        return false;
    eraseTree(handle);
    if (m_session != 0)
        m_events.push_back(Event{ptp::event::ObjectRemoved, {handle}});
    return true;
}

std::optional<Object> MtpDevice::find(const std::string &path) const
{
    // With createFolders false, resolve only reads the objects, so the const_cast leaves the
    // device unchanged.
    const std::uint32_t handle = const_cast<MtpDevice *>(this)->resolve(path, false);
    return handle == 0 ? std::nullopt : object(handle);
}

std::optional<Object> MtpDevice::object(std::uint32_t handle) const
{
    const auto it = m_objects.find(handle);
    if (it == m_objects.end())
        return std::nullopt;
    return it->second;
}

std::vector<Object> MtpDevice::objects() const
{
    std::vector<Object> all;
    for (const auto &entry : m_objects)
        all.push_back(entry.second);
    return all;
}

void MtpDevice::addCard(std::uint64_t capacity)
{
    m_storages.push_back(Storage{kCardStorage, "SD card", capacity, /*removable=*/true});
    // No StoreAdded is queued while locked, because the storages are hidden then.
    if (m_session != 0 && !m_locked)
        m_events.push_back(Event{ptp::event::StoreAdded, {kCardStorage}});
}

void MtpDevice::setLocked(bool locked)
{
    // Setting the same state again queues no events.
    if (locked == m_locked)
        return;
    m_locked = locked;
    if (m_session == 0)
        return;
    // Each storage is announced as removed when locking and as added when unlocking.
    for (const Storage &s : m_storages)
        m_events.push_back(
            Event{locked ? ptp::event::StoreRemoved : ptp::event::StoreAdded, {s.id}});
}

// std::nullopt goes back to computing free space from capacity and the bytes held.
void MtpDevice::setFreeBytes(std::optional<std::uint64_t> bytes)
{
    m_freeOverride = bytes;
}

} // namespace mtpsim
