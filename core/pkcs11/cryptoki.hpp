/*
 * Lays out the PKCS#11 types, structures, constants and function tables so that C++ code can call
 * into a loaded module, or act as one, with the byte layout the module expects. Three X-macro
 * lists name every entry point with its parameter list. Each list is expanded twice, once into a
 * CK_<name> pointer type and once into a struct member, so a function's position, name and
 * signature come from a single line. The three list structs append those lists in order, giving
 * layouts with a common prefix, and CK_INTERFACE carries an untyped pointer to one of them whose
 * leading CK_VERSION tells which. The static_asserts at the end stop the build if an edit changes
 * an entry count or breaks the shared prefix.
 */
#pragma once

// The PKCS#11 (Cryptoki) declarations the agent and its test module use, written
// from the standard: base types, the structures passed to modules, the constants
// we rely on, and the function lists of versions 2.40, 3.0 and 3.2.
//
// One set of declarations serves both ABIs. On Linux the module ABI is the
// native one (unsigned long, natural alignment). Under _WIN32 unsigned long is
// 32 bits wide, which is what PKCS#11 prescribes there, and every structure is
// packed to 1-byte alignment.

#include <cstddef>

namespace tavrik_sign_core::pkcs11 {

#if defined(_WIN32)
#pragma pack(push, 1)
#endif

using CK_BYTE = unsigned char;
using CK_CHAR = CK_BYTE;
using CK_UTF8CHAR = CK_BYTE;
using CK_BBOOL = CK_BYTE;
using CK_ULONG = unsigned long;
using CK_LONG = long;
using CK_FLAGS = CK_ULONG;
using CK_RV = CK_ULONG;
using CK_SLOT_ID = CK_ULONG;
using CK_SESSION_HANDLE = CK_ULONG;
using CK_OBJECT_HANDLE = CK_ULONG;
using CK_OBJECT_CLASS = CK_ULONG;
using CK_KEY_TYPE = CK_ULONG;
using CK_CERTIFICATE_TYPE = CK_ULONG;
using CK_ATTRIBUTE_TYPE = CK_ULONG;
using CK_MECHANISM_TYPE = CK_ULONG;
using CK_USER_TYPE = CK_ULONG;
using CK_STATE = CK_ULONG;
using CK_NOTIFICATION = CK_ULONG;
using CK_SESSION_VALIDATION_FLAGS_TYPE = CK_ULONG;

using CK_VOID_PTR = void*;
using CK_VOID_PTR_PTR = void**;
using CK_BYTE_PTR = CK_BYTE*;
using CK_CHAR_PTR = CK_CHAR*;
using CK_UTF8CHAR_PTR = CK_UTF8CHAR*;
using CK_ULONG_PTR = CK_ULONG*;
using CK_FLAGS_PTR = CK_FLAGS*;
using CK_SLOT_ID_PTR = CK_SLOT_ID*;
using CK_SESSION_HANDLE_PTR = CK_SESSION_HANDLE*;
using CK_OBJECT_HANDLE_PTR = CK_OBJECT_HANDLE*;
using CK_MECHANISM_TYPE_PTR = CK_MECHANISM_TYPE*;

// CK_BBOOL is a single byte, so a template entry for a boolean attribute such as CKA_TOKEN or
// CKA_SIGN must point at a CK_BBOOL holding one of these two values, with ulValueLen 1, and not at
// a wider integer.
inline constexpr CK_BBOOL CK_FALSE = 0;
inline constexpr CK_BBOOL CK_TRUE = 1;
// All bits are set in CK_ULONG, so the value follows the ABI: 0xFFFFFFFF under _WIN32, where
// unsigned long is 32 bits, and 0xFFFFFFFFFFFFFFFF on 64-bit Linux. Under the standard, a module
// writes it into a length or count it cannot give, for example CK_ATTRIBUTE::ulValueLen for a
// sensitive or unknown attribute. A caller must test for it before using such a length to size a
// buffer.
inline constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = ~0UL;
// Handle value 0 names no object under the standard, so code can use it to mark an object handle
// as unset.
inline constexpr CK_OBJECT_HANDLE CK_INVALID_HANDLE = 0;

// Two bytes, major then minor, with minor as a plain number: version 2.40 is {2, 40} and 3.2 is
// {3, 2}. Ordering two versions therefore means comparing major first and then minor, never
// reading minor as a decimal fraction.
struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
};
using CK_VERSION_PTR = CK_VERSION*;

// Field order and padding must match the module exactly. On 64-bit Linux with natural alignment,
// cryptokiVersion takes bytes 0–1 and manufacturerID bytes 2–33. Six padding bytes bring flags to
// offset 40, libraryDescription sits at 48–79, libraryVersion at 80–81, and the size rounds up to
// 88. Under _WIN32 packing the same fields sit back to back in 2 + 32 + 4 + 32 + 2 = 72 bytes.
struct CK_INFO {
    CK_VERSION cryptokiVersion;
    // Text fields in these info structures are fixed-width and, under the standard, padded with
    // blanks rather than ended by a NUL, so reading one as a C string runs past the field.
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_UTF8CHAR libraryDescription[32];
    CK_VERSION libraryVersion;
};
using CK_INFO_PTR = CK_INFO*;

// Describes a slot. Its flags take CKF_TOKEN_PRESENT, CKF_REMOVABLE_DEVICE and CKF_HW_SLOT. When
// CKF_TOKEN_PRESENT is clear, the standard has C_GetTokenInfo for that slot answer
// CKR_TOKEN_NOT_PRESENT.
struct CK_SLOT_INFO {
    CK_UTF8CHAR slotDescription[64];
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
};
using CK_SLOT_INFO_PTR = CK_SLOT_INFO*;

// Filled by C_GetTokenInfo, with flags from the CK_TOKEN_INFO group below. For example,
// CKF_LOGIN_REQUIRED says whether C_Login is needed before private objects can be used.
// CKF_PROTECTED_AUTHENTICATION_PATH says the PIN is entered on the device, in which case the
// standard has C_Login called with a null PIN.
struct CK_TOKEN_INFO {
    CK_UTF8CHAR label[32];
    CK_UTF8CHAR manufacturerID[32];
    CK_UTF8CHAR model[16];
    // serialNumber is CK_CHAR rather than CK_UTF8CHAR but is blank-padded the same way.
    CK_CHAR serialNumber[16];
    CK_FLAGS flags;
    // The count and memory fields are CK_ULONG, so they can hold CK_UNAVAILABLE_INFORMATION
    // instead of a number, and they are 32 bits wide under _WIN32.
    CK_ULONG ulMaxSessionCount;
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    // Sixteen characters with no terminator, meaningful only when flags has CKF_CLOCK_ON_TOKEN.
    CK_CHAR utcTime[16];
};
using CK_TOKEN_INFO_PTR = CK_TOKEN_INFO*;

// Returned by C_GetSessionInfo for an open session. Its flags carry the CKF_RW_SESSION and
// CKF_SERIAL_SESSION bits that describe the session, and ulDeviceError holds a module-defined
// code.
struct CK_SESSION_INFO {
    CK_SLOT_ID slotID;
    CK_STATE state;
    CK_FLAGS flags;
    CK_ULONG ulDeviceError;
};
using CK_SESSION_INFO_PTR = CK_SESSION_INFO*;

// One entry of a template. For C_GetAttributeValue the caller may first pass pValue null, read
// back the length the module writes into ulValueLen, allocate that many bytes and call again. The
// memory pValue points at stays the caller's. On 64-bit Linux the struct is 8 + 8 + 8 = 24 bytes;
// packed under 64-bit _WIN32 it is 4 + 8 + 4 = 16.
struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    CK_VOID_PTR pValue;
    CK_ULONG ulValueLen;
};
using CK_ATTRIBUTE_PTR = CK_ATTRIBUTE*;

// Selects the algorithm for an Init call such as C_SignInit. Mechanisms without parameters, among
// them the four CKM_ values defined below, take pParameter null and ulParameterLen 0.
struct CK_MECHANISM {
    CK_MECHANISM_TYPE mechanism;
    CK_VOID_PTR pParameter;
    CK_ULONG ulParameterLen;
};
using CK_MECHANISM_PTR = CK_MECHANISM*;

// Returned by C_GetMechanismInfo, with key sizes in bits for RSA and EC mechanisms. Its flags take
// CKF_HW, CKF_SIGN and CKF_VERIFY, so a caller can check CKF_SIGN before starting a signature.
struct CK_MECHANISM_INFO {
    CK_ULONG ulMinKeySize;
    CK_ULONG ulMaxKeySize;
    CK_FLAGS flags;
};
using CK_MECHANISM_INFO_PTR = CK_MECHANISM_INFO*;

// Filled through the pResult argument of C_AsyncComplete in the 3.2 list. Like every structure
// here, its layout follows the ABI rules above, so its field order must not change.
struct CK_ASYNC_DATA {
    CK_ULONG ulVersion;
    CK_BYTE_PTR pValue;
    CK_ULONG ulValue;
    CK_OBJECT_HANDLE hObject;
    CK_OBJECT_HANDLE hAdditionalObject;
};
using CK_ASYNC_DATA_PTR = CK_ASYNC_DATA*;

using CK_NOTIFY = CK_RV (*)(CK_SESSION_HANDLE hSession, CK_NOTIFICATION event,
                            CK_VOID_PTR pApplication);
using CK_CREATEMUTEX = CK_RV (*)(CK_VOID_PTR_PTR ppMutex);
using CK_DESTROYMUTEX = CK_RV (*)(CK_VOID_PTR pMutex);
using CK_LOCKMUTEX = CK_RV (*)(CK_VOID_PTR pMutex);
using CK_UNLOCKMUTEX = CK_RV (*)(CK_VOID_PTR pMutex);

// Passed as pInitArgs to C_Initialize. Under the standard, the four mutex callbacks are either all
// null or all set. With all null and CKF_OS_LOCKING_OK in flags, the module uses the operating
// system's locking. CKF_LIBRARY_CANT_CREATE_OS_THREADS forbids the module from starting threads of
// its own, and pReserved must be null. A module that cannot meet these requests answers
// CKR_CANT_LOCK or CKR_NEED_TO_CREATE_THREADS.
struct CK_C_INITIALIZE_ARGS {
    CK_CREATEMUTEX CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX LockMutex;
    CK_UNLOCKMUTEX UnlockMutex;
    CK_FLAGS flags;
    CK_VOID_PTR pReserved;
};
using CK_C_INITIALIZE_ARGS_PTR = CK_C_INITIALIZE_ARGS*;

// Declared ahead because the pointer aliases just below, and the C_GetFunctionList parameter in
// the 2.40 list, need these names before the structs are defined; a pointer to an incomplete type
// is enough for that.
struct CK_FUNCTION_LIST;
struct CK_FUNCTION_LIST_3_0;
struct CK_FUNCTION_LIST_3_2;
using CK_FUNCTION_LIST_PTR = CK_FUNCTION_LIST*;
using CK_FUNCTION_LIST_PTR_PTR = CK_FUNCTION_LIST_PTR*;

// Handed out by C_GetInterfaceList and C_GetInterface. pFunctionList is untyped because it may
// point at any of the three list layouts. A caller can read its version through a CK_VERSION
// pointer before choosing which list struct to view it as. flags may hold CKF_INTERFACE_FORK_SAFE.
struct CK_INTERFACE {
    CK_CHAR_PTR pInterfaceName;
    CK_VOID_PTR pFunctionList;  // starts with the list's CK_VERSION, whatever its layout
    CK_FLAGS flags;
};
using CK_INTERFACE_PTR = CK_INTERFACE*;
using CK_INTERFACE_PTR_PTR = CK_INTERFACE_PTR*;

// Flags
inline constexpr CK_FLAGS CKF_OS_LOCKING_OK = 0x00000002UL;  // CK_C_INITIALIZE_ARGS
// Each flag here is a single bit, meant to be combined with | into one CK_FLAGS value; both
// initialize flags together give 0x3.
inline constexpr CK_FLAGS CKF_LIBRARY_CANT_CREATE_OS_THREADS = 0x00000001UL;
// A bit means something only in the field it belongs to. CKF_TOKEN_PRESENT, CKF_RNG, CKF_HW and
// CKF_LIBRARY_CANT_CREATE_OS_THREADS all share the value 1 and all are CK_FLAGS, so the compiler
// cannot catch a flag tested against the wrong structure's field.
inline constexpr CK_FLAGS CKF_TOKEN_PRESENT = 0x00000001UL;  // CK_SLOT_INFO
inline constexpr CK_FLAGS CKF_REMOVABLE_DEVICE = 0x00000002UL;
inline constexpr CK_FLAGS CKF_HW_SLOT = 0x00000004UL;
// CKF_SERIAL_SESSION must be set in the flags given to C_OpenSession; otherwise the standard has
// the module answer CKR_SESSION_PARALLEL_NOT_SUPPORTED. CKF_RW_SESSION is added only when the
// session must create or change objects, giving flags 0x2 | 0x4 = 0x6 for a read-write session.
inline constexpr CK_FLAGS CKF_RW_SESSION = 0x00000002UL;  // sessions
inline constexpr CK_FLAGS CKF_SERIAL_SESSION = 0x00000004UL;
// Reported in CK_INTERFACE::flags; the same bit can be passed in the flags argument of
// C_GetInterface to ask for an interface that has it.
inline constexpr CK_FLAGS CKF_INTERFACE_FORK_SAFE = 0x00000001UL;  // CK_INTERFACE
// CK_TOKEN_INFO
inline constexpr CK_FLAGS CKF_RNG = 0x00000001UL;
// A write-protected token refuses to create or change objects and reports such attempts as
// CKR_TOKEN_WRITE_PROTECTED.
inline constexpr CK_FLAGS CKF_WRITE_PROTECTED = 0x00000002UL;
// CKF_LOGIN_REQUIRED and CKF_USER_PIN_INITIALIZED together tell whether a CKU_USER login can work.
// A token that needs a login but whose user PIN was never set answers C_Login with
// CKR_USER_PIN_NOT_INITIALIZED.
inline constexpr CK_FLAGS CKF_LOGIN_REQUIRED = 0x00000004UL;
inline constexpr CK_FLAGS CKF_USER_PIN_INITIALIZED = 0x00000008UL;
inline constexpr CK_FLAGS CKF_RESTORE_KEY_NOT_NEEDED = 0x00000020UL;
inline constexpr CK_FLAGS CKF_CLOCK_ON_TOKEN = 0x00000040UL;
inline constexpr CK_FLAGS CKF_PROTECTED_AUTHENTICATION_PATH = 0x00000100UL;
inline constexpr CK_FLAGS CKF_DUAL_CRYPTO_OPERATIONS = 0x00000200UL;
inline constexpr CK_FLAGS CKF_TOKEN_INITIALIZED = 0x00000400UL;
inline constexpr CK_FLAGS CKF_SECONDARY_AUTHENTICATION = 0x00000800UL;
// The PIN counter bits report the retry state after failed logins. For example, flags containing
// 0x00020000 mean the next wrong user PIN is the last try before CKF_USER_PIN_LOCKED is set and
// C_Login returns CKR_PIN_LOCKED.
inline constexpr CK_FLAGS CKF_USER_PIN_COUNT_LOW = 0x00010000UL;
inline constexpr CK_FLAGS CKF_USER_PIN_FINAL_TRY = 0x00020000UL;
inline constexpr CK_FLAGS CKF_USER_PIN_LOCKED = 0x00040000UL;
// Pairs with CKR_PIN_EXPIRED, which the standard lets the token return until the PIN is replaced
// through C_SetPIN.
inline constexpr CK_FLAGS CKF_USER_PIN_TO_BE_CHANGED = 0x00080000UL;
// The CKF_SO_PIN bits mirror the user PIN bits above for the CKU_SO user.
inline constexpr CK_FLAGS CKF_SO_PIN_COUNT_LOW = 0x00100000UL;
inline constexpr CK_FLAGS CKF_SO_PIN_FINAL_TRY = 0x00200000UL;
inline constexpr CK_FLAGS CKF_SO_PIN_LOCKED = 0x00400000UL;
inline constexpr CK_FLAGS CKF_SO_PIN_TO_BE_CHANGED = 0x00800000UL;
inline constexpr CK_FLAGS CKF_ERROR_STATE = 0x01000000UL;
// CK_MECHANISM_INFO
inline constexpr CK_FLAGS CKF_HW = 0x00000001UL;
// CKF_SIGN and CKF_VERIFY tell which of these operations a mechanism supports on a slot; CKF_HW
// says the token performs it in hardware.
inline constexpr CK_FLAGS CKF_SIGN = 0x00000800UL;
inline constexpr CK_FLAGS CKF_VERIFY = 0x00002000UL;

// User types
inline constexpr CK_USER_TYPE CKU_SO = 0;
// Passed as userType to C_Login: CKU_USER for ordinary key use and CKU_SO for token
// administration. Login state is shared by all of an application's sessions with one token.
inline constexpr CK_USER_TYPE CKU_USER = 1;
// Used for the extra login some keys demand right after their Init call, such as C_SignInit; the
// standard accepts it only while that operation is active.
inline constexpr CK_USER_TYPE CKU_CONTEXT_SPECIFIC = 2;

// Object classes
inline constexpr CK_OBJECT_CLASS CKO_DATA = 0x0UL;
inline constexpr CK_OBJECT_CLASS CKO_CERTIFICATE = 0x1UL;
inline constexpr CK_OBJECT_CLASS CKO_PUBLIC_KEY = 0x2UL;
// A private key whose CKA_SENSITIVE is true never reveals CKA_VALUE: asking for it gives
// CKR_ATTRIBUTE_SENSITIVE, with ulValueLen set to CK_UNAVAILABLE_INFORMATION.
inline constexpr CK_OBJECT_CLASS CKO_PRIVATE_KEY = 0x3UL;
inline constexpr CK_OBJECT_CLASS CKO_SECRET_KEY = 0x4UL;

// Key and certificate types
inline constexpr CK_KEY_TYPE CKK_RSA = 0x0UL;
// These are CKA_KEY_TYPE values. For CKK_RSA the public part lies in CKA_MODULUS and
// CKA_PUBLIC_EXPONENT; for CKK_EC it lies in CKA_EC_PARAMS and CKA_EC_POINT.
inline constexpr CK_KEY_TYPE CKK_EC = 0x3UL;
// The CKA_CERTIFICATE_TYPE value for X.509; the DER certificate itself is read through CKA_VALUE.
inline constexpr CK_CERTIFICATE_TYPE CKC_X_509 = 0x0UL;

// Attributes
inline constexpr CK_ATTRIBUTE_TYPE CKA_CLASS = 0x000UL;
// CKA_TOKEN, CKA_PRIVATE, CKA_SENSITIVE and CKA_SIGN carry CK_BBOOL values. Objects with
// CKA_PRIVATE true stay hidden until the user logs in, so a search before C_Login does not find
// them.
inline constexpr CK_ATTRIBUTE_TYPE CKA_TOKEN = 0x001UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_PRIVATE = 0x002UL;
// UTF-8 text without a terminator; only ulValueLen gives its length.
inline constexpr CK_ATTRIBUTE_TYPE CKA_LABEL = 0x003UL;
// The meaning of CKA_VALUE depends on the class: the DER encoding for a certificate, the key
// material for a key.
inline constexpr CK_ATTRIBUTE_TYPE CKA_VALUE = 0x011UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_CERTIFICATE_TYPE = 0x080UL;
// CKA_ISSUER, CKA_SERIAL_NUMBER and CKA_SUBJECT hold DER-encoded values taken from the
// certificate.
inline constexpr CK_ATTRIBUTE_TYPE CKA_ISSUER = 0x081UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SERIAL_NUMBER = 0x082UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_KEY_TYPE = 0x100UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SUBJECT = 0x101UL;
// By common practice, a certificate and its matching private and public keys share one CKA_ID byte
// string, which makes it the usual link from a certificate to the key that signs for it.
inline constexpr CK_ATTRIBUTE_TYPE CKA_ID = 0x102UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SENSITIVE = 0x103UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_SIGN = 0x108UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_MODULUS = 0x120UL;
// A CK_ULONG, so its ulValueLen is sizeof(CK_ULONG): 4 under _WIN32 and 8 on 64-bit Linux.
inline constexpr CK_ATTRIBUTE_TYPE CKA_MODULUS_BITS = 0x121UL;
// CKA_MODULUS and CKA_PUBLIC_EXPONENT are unsigned big-endian integers stored as byte strings.
inline constexpr CK_ATTRIBUTE_TYPE CKA_PUBLIC_EXPONENT = 0x122UL;
// CKA_EC_PARAMS holds the DER encoding of the curve's parameters, commonly its object identifier.
// CKA_EC_POINT holds the public point, which the standard wraps in a DER OCTET STRING.
inline constexpr CK_ATTRIBUTE_TYPE CKA_EC_PARAMS = 0x180UL;
inline constexpr CK_ATTRIBUTE_TYPE CKA_EC_POINT = 0x181UL;

// Mechanisms
inline constexpr CK_MECHANISM_TYPE CKM_RSA_PKCS = 0x00000001UL;
// CKM_RSA_PKCS pads and signs exactly the bytes it is given, so for a signature the caller passes
// a ready DigestInfo. CKM_SHA256_RSA_PKCS instead takes the whole message and hashes it with
// SHA-256 inside the module. Both produce a signature as long as the modulus, for example 256
// bytes for a 2048-bit key.
inline constexpr CK_MECHANISM_TYPE CKM_SHA256_RSA_PKCS = 0x00000040UL;
// A digest mechanism for C_DigestInit; its output is 32 bytes.
inline constexpr CK_MECHANISM_TYPE CKM_SHA256 = 0x00000250UL;
// Signs a hash computed beforehand and returns r and s concatenated, each as long as the curve
// order, for example 32 + 32 = 64 bytes on P-256. This raw form differs from the DER-encoded ECDSA
// signature used in X.509 and CMS.
inline constexpr CK_MECHANISM_TYPE CKM_ECDSA = 0x00001041UL;

// Return values, as the OASIS headers of version 2.40 define them.
inline constexpr CK_RV CKR_OK = 0x0UL;
inline constexpr CK_RV CKR_CANCEL = 0x1UL;
inline constexpr CK_RV CKR_HOST_MEMORY = 0x2UL;
inline constexpr CK_RV CKR_SLOT_ID_INVALID = 0x3UL;
// CKR_GENERAL_ERROR reports a failure the module cannot recover from, while CKR_FUNCTION_FAILED
// means only this call could not complete.
inline constexpr CK_RV CKR_GENERAL_ERROR = 0x5UL;
inline constexpr CK_RV CKR_FUNCTION_FAILED = 0x6UL;
// Returned for malformed arguments, such as a null pointer where one is required.
inline constexpr CK_RV CKR_ARGUMENTS_BAD = 0x7UL;
// C_WaitForSlotEvent returns CKR_NO_EVENT when called without blocking and no slot has changed.
inline constexpr CK_RV CKR_NO_EVENT = 0x8UL;
inline constexpr CK_RV CKR_NEED_TO_CREATE_THREADS = 0x9UL;
inline constexpr CK_RV CKR_CANT_LOCK = 0xAUL;
inline constexpr CK_RV CKR_ATTRIBUTE_READ_ONLY = 0x10UL;
inline constexpr CK_RV CKR_ATTRIBUTE_SENSITIVE = 0x11UL;
// C_GetAttributeValue still fills every template entry it can when it returns this code; only the
// unknown types get CK_UNAVAILABLE_INFORMATION in ulValueLen.
inline constexpr CK_RV CKR_ATTRIBUTE_TYPE_INVALID = 0x12UL;
inline constexpr CK_RV CKR_ATTRIBUTE_VALUE_INVALID = 0x13UL;
inline constexpr CK_RV CKR_ACTION_PROHIBITED = 0x1BUL;
inline constexpr CK_RV CKR_DATA_INVALID = 0x20UL;
inline constexpr CK_RV CKR_DATA_LEN_RANGE = 0x21UL;
inline constexpr CK_RV CKR_DEVICE_ERROR = 0x30UL;
inline constexpr CK_RV CKR_DEVICE_MEMORY = 0x31UL;
// The token left during the call, and its sessions are gone with it.
inline constexpr CK_RV CKR_DEVICE_REMOVED = 0x32UL;
inline constexpr CK_RV CKR_ENCRYPTED_DATA_INVALID = 0x40UL;
inline constexpr CK_RV CKR_ENCRYPTED_DATA_LEN_RANGE = 0x41UL;
inline constexpr CK_RV CKR_FUNCTION_CANCELED = 0x50UL;
inline constexpr CK_RV CKR_FUNCTION_NOT_PARALLEL = 0x51UL;
// Under the standard every list entry is present, and an entry point the module does not implement
// answers with this code.
inline constexpr CK_RV CKR_FUNCTION_NOT_SUPPORTED = 0x54UL;
inline constexpr CK_RV CKR_KEY_HANDLE_INVALID = 0x60UL;
inline constexpr CK_RV CKR_KEY_SIZE_RANGE = 0x62UL;
inline constexpr CK_RV CKR_KEY_TYPE_INCONSISTENT = 0x63UL;
inline constexpr CK_RV CKR_KEY_NOT_NEEDED = 0x64UL;
inline constexpr CK_RV CKR_KEY_CHANGED = 0x65UL;
inline constexpr CK_RV CKR_KEY_NEEDED = 0x66UL;
inline constexpr CK_RV CKR_KEY_INDIGESTIBLE = 0x67UL;
// The key's own attributes forbid the use, for example C_SignInit with a key whose CKA_SIGN is
// false.
inline constexpr CK_RV CKR_KEY_FUNCTION_NOT_PERMITTED = 0x68UL;
inline constexpr CK_RV CKR_KEY_NOT_WRAPPABLE = 0x69UL;
inline constexpr CK_RV CKR_KEY_UNEXTRACTABLE = 0x6AUL;
inline constexpr CK_RV CKR_MECHANISM_INVALID = 0x70UL;
inline constexpr CK_RV CKR_MECHANISM_PARAM_INVALID = 0x71UL;
inline constexpr CK_RV CKR_OBJECT_HANDLE_INVALID = 0x82UL;
// CKR_OPERATION_ACTIVE and CKR_OPERATION_NOT_INITIALIZED enforce the order within one session: one
// Init, then the data calls, until a final call or an error ends the operation. A second
// C_SignInit before then gets the first code, and a C_Sign without C_SignInit gets the second.
inline constexpr CK_RV CKR_OPERATION_ACTIVE = 0x90UL;
inline constexpr CK_RV CKR_OPERATION_NOT_INITIALIZED = 0x91UL;
// CKR_PIN_INCORRECT counts toward the token's retry limit shown by the PIN count flags;
// CKR_PIN_LOCKED means no tries remain.
inline constexpr CK_RV CKR_PIN_INCORRECT = 0xA0UL;
inline constexpr CK_RV CKR_PIN_INVALID = 0xA1UL;
inline constexpr CK_RV CKR_PIN_LEN_RANGE = 0xA2UL;
inline constexpr CK_RV CKR_PIN_EXPIRED = 0xA3UL;
inline constexpr CK_RV CKR_PIN_LOCKED = 0xA4UL;
// CKR_SESSION_CLOSED and CKR_SESSION_HANDLE_INVALID both mean the handle can no longer be used and
// a new session has to be opened.
inline constexpr CK_RV CKR_SESSION_CLOSED = 0xB0UL;
inline constexpr CK_RV CKR_SESSION_COUNT = 0xB1UL;
inline constexpr CK_RV CKR_SESSION_HANDLE_INVALID = 0xB3UL;
inline constexpr CK_RV CKR_SESSION_PARALLEL_NOT_SUPPORTED = 0xB4UL;
inline constexpr CK_RV CKR_SESSION_READ_ONLY = 0xB5UL;
inline constexpr CK_RV CKR_SESSION_EXISTS = 0xB6UL;
inline constexpr CK_RV CKR_SESSION_READ_ONLY_EXISTS = 0xB7UL;
inline constexpr CK_RV CKR_SESSION_READ_WRITE_SO_EXISTS = 0xB8UL;
inline constexpr CK_RV CKR_SIGNATURE_INVALID = 0xC0UL;
// Returned when a signature given for verification has the wrong length for the key.
inline constexpr CK_RV CKR_SIGNATURE_LEN_RANGE = 0xC1UL;
inline constexpr CK_RV CKR_TEMPLATE_INCOMPLETE = 0xD0UL;
inline constexpr CK_RV CKR_TEMPLATE_INCONSISTENT = 0xD1UL;
inline constexpr CK_RV CKR_TOKEN_NOT_PRESENT = 0xE0UL;
inline constexpr CK_RV CKR_TOKEN_NOT_RECOGNIZED = 0xE1UL;
inline constexpr CK_RV CKR_TOKEN_WRITE_PROTECTED = 0xE2UL;
inline constexpr CK_RV CKR_UNWRAPPING_KEY_HANDLE_INVALID = 0xF0UL;
inline constexpr CK_RV CKR_UNWRAPPING_KEY_SIZE_RANGE = 0xF1UL;
inline constexpr CK_RV CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT = 0xF2UL;
// Login state is held per token for the whole application, so a C_Login through a second session
// of a token that is already logged in returns this code.
inline constexpr CK_RV CKR_USER_ALREADY_LOGGED_IN = 0x100UL;
// Returned when a private object or key is used before C_Login.
inline constexpr CK_RV CKR_USER_NOT_LOGGED_IN = 0x101UL;
inline constexpr CK_RV CKR_USER_PIN_NOT_INITIALIZED = 0x102UL;
inline constexpr CK_RV CKR_USER_TYPE_INVALID = 0x103UL;
inline constexpr CK_RV CKR_USER_ANOTHER_ALREADY_LOGGED_IN = 0x104UL;
inline constexpr CK_RV CKR_USER_TOO_MANY_TYPES = 0x105UL;
inline constexpr CK_RV CKR_WRAPPED_KEY_INVALID = 0x110UL;
inline constexpr CK_RV CKR_WRAPPED_KEY_LEN_RANGE = 0x112UL;
inline constexpr CK_RV CKR_WRAPPING_KEY_HANDLE_INVALID = 0x113UL;
inline constexpr CK_RV CKR_WRAPPING_KEY_SIZE_RANGE = 0x114UL;
inline constexpr CK_RV CKR_WRAPPING_KEY_TYPE_INCONSISTENT = 0x115UL;
inline constexpr CK_RV CKR_RANDOM_SEED_NOT_SUPPORTED = 0x120UL;
inline constexpr CK_RV CKR_RANDOM_NO_RNG = 0x121UL;
inline constexpr CK_RV CKR_DOMAIN_PARAMS_INVALID = 0x130UL;
inline constexpr CK_RV CKR_CURVE_NOT_SUPPORTED = 0x140UL;
// Output calls such as C_Sign use a two-step length protocol. With a null output pointer, the
// module writes the needed length (for example 256 for a 2048-bit RSA signature) into the length
// argument and returns CKR_OK. With a shorter buffer it returns this code and writes the same
// length, and the operation stays active for a retry.
inline constexpr CK_RV CKR_BUFFER_TOO_SMALL = 0x150UL;
inline constexpr CK_RV CKR_SAVED_STATE_INVALID = 0x160UL;
inline constexpr CK_RV CKR_INFORMATION_SENSITIVE = 0x170UL;
inline constexpr CK_RV CKR_STATE_UNSAVEABLE = 0x180UL;
// Returned before C_Initialize or after C_Finalize.
inline constexpr CK_RV CKR_CRYPTOKI_NOT_INITIALIZED = 0x190UL;
// Returned when C_Initialize reaches a module that the same process has already initialized.
inline constexpr CK_RV CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191UL;
inline constexpr CK_RV CKR_MUTEX_BAD = 0x1A0UL;
inline constexpr CK_RV CKR_MUTEX_NOT_LOCKED = 0x1A1UL;
inline constexpr CK_RV CKR_NEW_PIN_MODE = 0x1B0UL;
inline constexpr CK_RV CKR_NEXT_OTP = 0x1B1UL;
inline constexpr CK_RV CKR_EXCEEDED_MAX_ITERATIONS = 0x1B5UL;
inline constexpr CK_RV CKR_FIPS_SELF_TEST_FAILED = 0x1B6UL;
inline constexpr CK_RV CKR_LIBRARY_LOAD_FAILED = 0x1B7UL;
inline constexpr CK_RV CKR_PIN_TOO_WEAK = 0x1B8UL;
inline constexpr CK_RV CKR_PUBLIC_KEY_INVALID = 0x1B9UL;
inline constexpr CK_RV CKR_FUNCTION_REJECTED = 0x200UL;
// Codes at or above this value are specific to the module and say nothing beyond the call not
// returning CKR_OK.
inline constexpr CK_RV CKR_VENDOR_DEFINED = 0x80000000UL;

// The functions of each list layout, in list order: X(name, parameter list).
// The order is the ABI; it must never change.
#define TAVRIK_CK_FUNCTIONS_2_40(X)                                                                \
    X(C_Initialize, (CK_VOID_PTR pInitArgs))                                                       \
    X(C_Finalize, (CK_VOID_PTR pReserved))                                                         \
    X(C_GetInfo, (CK_INFO_PTR pInfo))                                                              \
    X(C_GetFunctionList, (CK_FUNCTION_LIST_PTR_PTR ppFunctionList))                                \
    X(C_GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount))     \
    X(C_GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo))                                  \
    X(C_GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo))                                \
    X(C_GetMechanismList,                                                                          \
      (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount))            \
    X(C_GetMechanismInfo,                                                                          \
      (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo))                    \
    X(C_InitToken,                                                                                 \
      (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel))        \
    X(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen))            \
    X(C_SetPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,           \
                 CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen))                                      \
    X(C_OpenSession, (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,                 \
                      CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession))                          \
    X(C_CloseSession, (CK_SESSION_HANDLE hSession))                                                \
    X(C_CloseAllSessions, (CK_SLOT_ID slotID))                                                     \
    X(C_GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo))                   \
    X(C_GetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,               \
                            CK_ULONG_PTR pulOperationStateLen))                                    \
    X(C_SetOperationState,                                                                         \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState, CK_ULONG ulOperationStateLen,      \
       CK_OBJECT_HANDLE hEncryptionKey, CK_OBJECT_HANDLE hAuthenticationKey))                      \
    X(C_Login, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,           \
                CK_ULONG ulPinLen))                                                                \
    X(C_Logout, (CK_SESSION_HANDLE hSession))                                                      \
    X(C_CreateObject, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,   \
                       CK_OBJECT_HANDLE_PTR phObject))                                             \
    X(C_CopyObject,                                                                                \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,           \
       CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject))                                        \
    X(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject))                     \
    X(C_GetObjectSize,                                                                             \
      (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize))                \
    X(C_GetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,                  \
                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))                         \
    X(C_SetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,                  \
                            CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))                         \
    X(C_FindObjectsInit,                                                                           \
      (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))                  \
    X(C_FindObjects, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,                   \
                      CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount))                     \
    X(C_FindObjectsFinal, (CK_SESSION_HANDLE hSession))                                            \
    X(C_EncryptInit,                                                                               \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_Encrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,               \
                  CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen))                   \
    X(C_EncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,         \
                        CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))             \
    X(C_EncryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,                 \
                       CK_ULONG_PTR pulLastEncryptedPartLen))                                      \
    X(C_DecryptInit,                                                                               \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_Decrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,                          \
                  CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen))        \
    X(C_DecryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,                    \
                        CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))  \
    X(C_DecryptFinal,                                                                              \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen))            \
    X(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism))                     \
    X(C_Digest, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,                \
                 CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen))                                  \
    X(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))         \
    X(C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey))                            \
    X(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen)) \
    X(C_SignInit,                                                                                  \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_Sign, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,                  \
               CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))                              \
    X(C_SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))           \
    X(C_SignFinal,                                                                                 \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))          \
    X(C_SignRecoverInit,                                                                           \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_SignRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,           \
                      CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))                       \
    X(C_VerifyInit,                                                                                \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_Verify, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,                \
                 CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))                                 \
    X(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))         \
    X(C_VerifyFinal,                                                                               \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))               \
    X(C_VerifyRecoverInit,                                                                         \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_VerifyRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,                        \
                        CK_ULONG ulSignatureLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen))      \
    X(C_DigestEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,   \
                              CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))       \
    X(C_DecryptDigestUpdate,                                                                       \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,        \
       CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))                                                \
    X(C_SignEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,     \
                            CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))         \
    X(C_DecryptVerifyUpdate,                                                                       \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,        \
       CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))                                                \
    X(C_GenerateKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                     \
                      CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey))   \
    X(C_GenerateKeyPair,                                                                           \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                                    \
       CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,                    \
       CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,                  \
       CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey))                       \
    X(C_WrapKey,                                                                                   \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,     \
       CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen))             \
    X(C_UnwrapKey,                                                                                 \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,   \
       CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,              \
       CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey))                                     \
    X(C_DeriveKey,                                                                                 \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,         \
       CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey))         \
    X(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen))           \
    X(C_GenerateRandom,                                                                            \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData, CK_ULONG ulRandomLen))                  \
    X(C_GetFunctionStatus, (CK_SESSION_HANDLE hSession))                                           \
    X(C_CancelFunction, (CK_SESSION_HANDLE hSession))                                              \
    X(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved))

// The 24 entries added in version 3.0. In each layout that includes them, they follow the 68
// entries of the 2.40 list, for 68 + 24 = 92.
#define TAVRIK_CK_FUNCTIONS_3_0(X)                                                                 \
    X(C_GetInterfaceList, (CK_INTERFACE_PTR pInterfacesList, CK_ULONG_PTR pulCount))               \
    X(C_GetInterface, (CK_UTF8CHAR_PTR pInterfaceName, CK_VERSION_PTR pVersion,                    \
                       CK_INTERFACE_PTR_PTR ppInterface, CK_FLAGS flags))                          \
    X(C_LoginUser, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,       \
                    CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pUsername, CK_ULONG ulUsernameLen))         \
    X(C_SessionCancel, (CK_SESSION_HANDLE hSession, CK_FLAGS flags))                               \
    X(C_MessageEncryptInit,                                                                        \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_EncryptMessage,                                                                            \
      (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                \
       CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pPlaintext,          \
       CK_ULONG ulPlaintextLen, CK_BYTE_PTR pCiphertext, CK_ULONG_PTR pulCiphertextLen))           \
    X(C_EncryptMessageBegin,                                                                       \
      (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                \
       CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen))                                 \
    X(C_EncryptMessageNext,                                                                        \
      (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                \
       CK_BYTE_PTR pPlaintextPart, CK_ULONG ulPlaintextPartLen, CK_BYTE_PTR pCiphertextPart,       \
       CK_ULONG_PTR pulCiphertextPartLen, CK_FLAGS flags))                                         \
    X(C_MessageEncryptFinal, (CK_SESSION_HANDLE hSession))                                         \
    X(C_MessageDecryptInit,                                                                        \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_DecryptMessage,                                                                            \
      (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                \
       CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen, CK_BYTE_PTR pCiphertext,         \
       CK_ULONG ulCiphertextLen, CK_BYTE_PTR pPlaintext, CK_ULONG_PTR pulPlaintextLen))            \
    X(C_DecryptMessageBegin,                                                                       \
      (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                \
       CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen))                                 \
    X(C_DecryptMessageNext,                                                                        \
      (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                \
       CK_BYTE_PTR pCiphertextPart, CK_ULONG ulCiphertextPartLen, CK_BYTE_PTR pPlaintextPart,      \
       CK_ULONG_PTR pulPlaintextPartLen, CK_FLAGS flags))                                          \
    X(C_MessageDecryptFinal, (CK_SESSION_HANDLE hSession))                                         \
    X(C_MessageSignInit,                                                                           \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_SignMessage, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen, \
                      CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,               \
                      CK_ULONG_PTR pulSignatureLen))                                               \
    X(C_SignMessageBegin,                                                                          \
      (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen))               \
    X(C_SignMessageNext, (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter,                      \
                          CK_ULONG ulParameterLen, CK_BYTE_PTR pData, CK_ULONG ulDataLen,          \
                          CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))                   \
    X(C_MessageSignFinal, (CK_SESSION_HANDLE hSession))                                            \
    X(C_MessageVerifyInit,                                                                         \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_VerifyMessage,                                                                             \
      (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                \
       CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))    \
    X(C_VerifyMessageBegin,                                                                        \
      (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen))               \
    X(C_VerifyMessageNext,                                                                         \
      (CK_SESSION_HANDLE hSession, CK_VOID_PTR pParameter, CK_ULONG ulParameterLen,                \
       CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))    \
    X(C_MessageVerifyFinal, (CK_SESSION_HANDLE hSession))

// The 12 entries added in version 3.2. They follow the 3.0 entries, for 92 + 12 = 104.
#define TAVRIK_CK_FUNCTIONS_3_2(X)                                                               \
    X(C_EncapsulateKey,                                                                          \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hPublicKey,     \
       CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_BYTE_PTR pCiphertext,           \
       CK_ULONG_PTR pulCiphertextLen, CK_OBJECT_HANDLE_PTR phKey))                               \
    X(C_DecapsulateKey,                                                                          \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hPrivateKey,    \
       CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_BYTE_PTR pCiphertext,           \
       CK_ULONG ulCiphertextLen, CK_OBJECT_HANDLE_PTR phKey))                                    \
    X(C_VerifySignatureInit,                                                                     \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey,           \
       CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))                                         \
    X(C_VerifySignature, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen))    \
    X(C_VerifySignatureUpdate,                                                                   \
      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))                       \
    X(C_VerifySignatureFinal, (CK_SESSION_HANDLE hSession))                                      \
    X(C_GetSessionValidationFlags,                                                               \
      (CK_SESSION_HANDLE hSession, CK_SESSION_VALIDATION_FLAGS_TYPE type, CK_FLAGS_PTR pFlags))  \
    X(C_AsyncComplete,                                                                           \
      (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pFunctionName, CK_ASYNC_DATA_PTR pResult))    \
    X(C_AsyncGetID,                                                                              \
      (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pFunctionName, CK_ULONG_PTR pulID))           \
    X(C_AsyncJoin, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pFunctionName, CK_ULONG ulID,    \
                    CK_BYTE_PTR pData, CK_ULONG ulData))                                         \
    X(C_WrapKeyAuthenticated,                                                                    \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,   \
       CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen,         \
       CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen))                                  \
    X(C_UnwrapKeyAuthenticated,                                                                  \
      (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey, \
       CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,            \
       CK_ULONG ulAttributeCount, CK_BYTE_PTR pAssociatedData, CK_ULONG ulAssociatedDataLen,     \
       CK_OBJECT_HANDLE_PTR phKey))

// CK_C_Initialize, CK_C_Finalize, ...: the pointer type of each function.
#define TAVRIK_CK_POINTER_TYPE(name, params) using CK_##name = CK_RV(*) params;
// Each X entry becomes one alias. For example, X(C_Logout, (CK_SESSION_HANDLE hSession)) expands
// to using CK_C_Logout = CK_RV(*)(CK_SESSION_HANDLE hSession). The aliases must come before the
// structs, because TAVRIK_CK_LIST_ENTRY declares each member with them.
TAVRIK_CK_FUNCTIONS_2_40(TAVRIK_CK_POINTER_TYPE)
TAVRIK_CK_FUNCTIONS_3_0(TAVRIK_CK_POINTER_TYPE)
TAVRIK_CK_FUNCTIONS_3_2(TAVRIK_CK_POINTER_TYPE)
#undef TAVRIK_CK_POINTER_TYPE

#define TAVRIK_CK_LIST_ENTRY(name, params) CK_##name name;

struct CK_FUNCTION_LIST {
    // The version of the list itself. Under the standard, C_GetFunctionList hands out a 2.x list,
    // while a list reached through C_GetInterface shows here which of the three layouts follows.
    CK_VERSION version;
    // Expands to 68 pointer members, each named after its function and typed CK_<name>, in exactly
    // the macro's order.
    TAVRIK_CK_FUNCTIONS_2_40(TAVRIK_CK_LIST_ENTRY)
};

struct CK_FUNCTION_LIST_3_0 {
    // The same leading members as the 2.40 layout, so in memory the first 68 entries line up with
    // a CK_FUNCTION_LIST.
    CK_VERSION version;
    TAVRIK_CK_FUNCTIONS_2_40(TAVRIK_CK_LIST_ENTRY)
    TAVRIK_CK_FUNCTIONS_3_0(TAVRIK_CK_LIST_ENTRY)
};

struct CK_FUNCTION_LIST_3_2 {
    CK_VERSION version;
    // All three lists in order give 68 + 24 + 12 = 104 entries, the count asserted below.
    TAVRIK_CK_FUNCTIONS_2_40(TAVRIK_CK_LIST_ENTRY)
    TAVRIK_CK_FUNCTIONS_3_0(TAVRIK_CK_LIST_ENTRY)
    TAVRIK_CK_FUNCTIONS_3_2(TAVRIK_CK_LIST_ENTRY)
};

#undef TAVRIK_CK_LIST_ENTRY

#if defined(_WIN32)
#pragma pack(pop)
#endif

// Each newer layout starts with the older one, entry for entry; binding copies
// the older lists into the newest layout on that promise.
template <class List>
constexpr std::size_t function_count() {
    // Counts pointer slots by subtracting the offset of the first one rather than
    // sizeof(CK_VERSION), because natural alignment can pad after version. With 8-byte pointers
    // and no packing, C_Initialize sits at offset 8 and CK_FUNCTION_LIST is 8 + 68 × 8 = 552
    // bytes, giving (552 − 8) / 8 = 68. Under _WIN32 packing the offset is 2 and no padding
    // enters. The division relies on every member after version being a function pointer of one
    // size.
    return (sizeof(List) - offsetof(List, C_Initialize)) / sizeof(CK_C_Initialize);
}
// Stops the build if an entry is added to or removed from the 2.40 macro, which would shift every
// later entry so that calls land on the wrong module function.
static_assert(function_count<CK_FUNCTION_LIST>() == 68);
// The 3.0 and 3.2 counts include the lists they extend, so a change in any earlier macro fails
// these checks too.
static_assert(function_count<CK_FUNCTION_LIST_3_0>() == 92);
static_assert(function_count<CK_FUNCTION_LIST_3_2>() == 104);
static_assert(offsetof(CK_FUNCTION_LIST_3_0, C_WaitForSlotEvent) ==
              offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent));
// The same check one level up, for the 3.0 prefix inside the 3.2 layout.
static_assert(offsetof(CK_FUNCTION_LIST_3_2, C_MessageVerifyFinal) ==
              offsetof(CK_FUNCTION_LIST_3_0, C_MessageVerifyFinal));

}  // namespace tavrik_sign_core::pkcs11
