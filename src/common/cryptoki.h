// The Cryptoki (PKCS#11 v2.x) declarations serial_capture, its stand-in module and its
// bridge need, written from the published standard, plus the token module's auxiliary table.
//
// Windows modules use 1-byte packing, a 32-bit CK_ULONG and the C calling convention;
// everywhere else the compiler's natural alignment and the platform's unsigned long.
#ifndef SERIAL_CAPTURE_CRYPTOKI_H
#define SERIAL_CAPTURE_CRYPTOKI_H

#include <cstddef>

// CK_EXPORT: an entry point a module built with hidden visibility (or a DLL) still exports.
#if defined(_WIN32)
#define CK_CALL __cdecl
// The C linkage keeps exported names unmangled, since a program that loads a module looks its
// entries up by plain text such as "C_GetFunctionList".
#define CK_EXPORT extern "C" __declspec(dllexport)
#pragma pack(push, 1)
#else
#define CK_CALL
#define CK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

extern "C" {

typedef unsigned char CK_BYTE;
typedef CK_BYTE CK_UTF8CHAR;
// Its width follows the platform: 4 bytes on Windows, 32-bit and 64-bit alike, and 8 on 64-bit
// Linux. Struct sizes and offsets move with it, so a fixed-width type here would break one side or
// the other.
typedef unsigned long CK_ULONG;
typedef CK_ULONG CK_FLAGS;
typedef CK_ULONG CK_RV;
typedef CK_ULONG CK_SLOT_ID;
typedef CK_BYTE CK_BBOOL;
typedef void* CK_VOID_PTR;

#define CK_FALSE 0
#define CK_TRUE 1

#define CKR_OK 0x00000000UL
#define CKR_SLOT_ID_INVALID 0x00000003UL
#define CKR_GENERAL_ERROR 0x00000005UL
#define CKR_ARGUMENTS_BAD 0x00000007UL
// The answer to a wait with CKF_DONT_BLOCK when no slot has changed: an ordinary outcome, not a
// failure.
#define CKR_NO_EVENT 0x00000008UL
#define CKR_CANT_LOCK 0x0000000AUL
#define CKR_DEVICE_ERROR 0x00000030UL
#define CKR_DEVICE_REMOVED 0x00000032UL
#define CKR_FUNCTION_NOT_SUPPORTED 0x00000054UL
#define CKR_TOKEN_NOT_PRESENT 0x000000E0UL
// From a slot list call whose buffer has room for fewer IDs than the module has to give.
#define CKR_BUFFER_TOO_SMALL 0x00000150UL
#define CKR_CRYPTOKI_NOT_INITIALIZED 0x00000190UL
#define CKR_CRYPTOKI_ALREADY_INITIALIZED 0x00000191UL

// A flag for C_WaitForSlotEvent. With flags of 0 the call blocks until there is an event or an
// error.
#define CKF_DONT_BLOCK 0x00000001UL
// Goes in CK_C_INITIALIZE_ARGS.flags, not in a wait's flags. It lets the module use the system's
// own locks when several threads call it.
#define CKF_OS_LOCKING_OK 0x00000002UL

typedef CK_RV(CK_CALL* CK_CREATEMUTEX)(CK_VOID_PTR* mutex);
typedef CK_RV(CK_CALL* CK_DESTROYMUTEX)(CK_VOID_PTR mutex);
typedef CK_RV(CK_CALL* CK_LOCKMUTEX)(CK_VOID_PTR mutex);
typedef CK_RV(CK_CALL* CK_UNLOCKMUTEX)(CK_VOID_PTR mutex);

// Reaches C_Initialize as a bare pointer, so the compiler cannot check that the right struct is
// passed. The standard wants the four callbacks all set or all null, and pReserved null.
struct CK_C_INITIALIZE_ARGS {
    CK_CREATEMUTEX CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX LockMutex;
    CK_UNLOCKMUTEX UnlockMutex;
    CK_FLAGS flags;
    CK_VOID_PTR pReserved;
};

// Two bytes that open both tables: with 1-byte packing the first pointer follows at offset 2, with
// natural alignment on a 64-bit system at offset 8.
struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
};

// The module writes this into the caller's memory, so both must agree on its size. The text fields
// are padded with blanks and have no terminator: a reader must bound them by their size.
struct CK_TOKEN_INFO {
    CK_UTF8CHAR label[32];
    CK_UTF8CHAR manufacturerID[32];
    CK_UTF8CHAR model[16];
    // At 32 + 32 + 16 = 80 under either packing, as byte arrays need no alignment. A serial of 16
    // characters leaves no room for a null, so reading it as a C string would run on into flags.
    CK_BYTE serialNumber[16];
    CK_FLAGS flags;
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
    CK_BYTE utcTime[16];
};

// Declared ahead because the type of C_GetFunctionList points to the table, and the table holds an
// entry of that type.
struct CK_FUNCTION_LIST;

typedef CK_RV(CK_CALL* CK_C_Initialize)(CK_VOID_PTR initArgs);
typedef CK_RV(CK_CALL* CK_C_Finalize)(CK_VOID_PTR reserved);
typedef CK_RV(CK_CALL* CK_C_GetFunctionList)(CK_FUNCTION_LIST** list);
// With a null slotList it gives just the number of slots in count; with a buffer, count holds the
// room on entry and the number of IDs on return.
typedef CK_RV(CK_CALL* CK_C_GetSlotList)(CK_BBOOL tokenPresent, CK_SLOT_ID* slotList,
                                         CK_ULONG* count);
// Fails for a slot without a token, which is how a caller learns after an event that the card has
// gone.
typedef CK_RV(CK_CALL* CK_C_GetTokenInfo)(CK_SLOT_ID slotID, CK_TOKEN_INFO* info);
// The slot it names may have gained or lost a token: the call does not say which.
typedef CK_RV(CK_CALL* CK_C_WaitForSlotEvent)(CK_FLAGS flags, CK_SLOT_ID* slot,
                                              CK_VOID_PTR reserved);
// Entries none of these programs calls keep their place in the table under one placeholder.
typedef CK_RV(CK_CALL* CK_UNUSED_ENTRY)(void);

// Entries are found by position alone, so their order is the contract with the module: adding,
// dropping or swapping one makes calls land in the wrong function. C_GetTokenInfo is the seventh,
// with six pointers before it: 2 + 6 * 4 = 26 on 32-bit Windows, 8 + 6 * 8 = 56 on 64-bit Linux.
struct CK_FUNCTION_LIST {
    CK_VERSION version;
    CK_C_Initialize C_Initialize;
    CK_C_Finalize C_Finalize;
    CK_UNUSED_ENTRY C_GetInfo;
    CK_C_GetFunctionList C_GetFunctionList;
    CK_C_GetSlotList C_GetSlotList;
    CK_UNUSED_ENTRY C_GetSlotInfo;
    CK_C_GetTokenInfo C_GetTokenInfo;
    CK_UNUSED_ENTRY C_GetMechanismList;
    CK_UNUSED_ENTRY C_GetMechanismInfo;
    CK_UNUSED_ENTRY C_InitToken;
    CK_UNUSED_ENTRY C_InitPIN;
    CK_UNUSED_ENTRY C_SetPIN;
    CK_UNUSED_ENTRY C_OpenSession;
    CK_UNUSED_ENTRY C_CloseSession;
    CK_UNUSED_ENTRY C_CloseAllSessions;
    CK_UNUSED_ENTRY C_GetSessionInfo;
    CK_UNUSED_ENTRY C_GetOperationState;
    CK_UNUSED_ENTRY C_SetOperationState;
    CK_UNUSED_ENTRY C_Login;
    CK_UNUSED_ENTRY C_Logout;
    CK_UNUSED_ENTRY C_CreateObject;
    CK_UNUSED_ENTRY C_CopyObject;
    CK_UNUSED_ENTRY C_DestroyObject;
    CK_UNUSED_ENTRY C_GetObjectSize;
    CK_UNUSED_ENTRY C_GetAttributeValue;
    CK_UNUSED_ENTRY C_SetAttributeValue;
    CK_UNUSED_ENTRY C_FindObjectsInit;
    CK_UNUSED_ENTRY C_FindObjects;
    CK_UNUSED_ENTRY C_FindObjectsFinal;
    CK_UNUSED_ENTRY C_EncryptInit;
    CK_UNUSED_ENTRY C_Encrypt;
    CK_UNUSED_ENTRY C_EncryptUpdate;
    CK_UNUSED_ENTRY C_EncryptFinal;
    CK_UNUSED_ENTRY C_DecryptInit;
    CK_UNUSED_ENTRY C_Decrypt;
    CK_UNUSED_ENTRY C_DecryptUpdate;
    CK_UNUSED_ENTRY C_DecryptFinal;
    CK_UNUSED_ENTRY C_DigestInit;
    CK_UNUSED_ENTRY C_Digest;
    CK_UNUSED_ENTRY C_DigestUpdate;
    CK_UNUSED_ENTRY C_DigestKey;
    CK_UNUSED_ENTRY C_DigestFinal;
    CK_UNUSED_ENTRY C_SignInit;
    CK_UNUSED_ENTRY C_Sign;
    CK_UNUSED_ENTRY C_SignUpdate;
    CK_UNUSED_ENTRY C_SignFinal;
    CK_UNUSED_ENTRY C_SignRecoverInit;
    CK_UNUSED_ENTRY C_SignRecover;
    CK_UNUSED_ENTRY C_VerifyInit;
    CK_UNUSED_ENTRY C_Verify;
    CK_UNUSED_ENTRY C_VerifyUpdate;
    CK_UNUSED_ENTRY C_VerifyFinal;
    CK_UNUSED_ENTRY C_VerifyRecoverInit;
    CK_UNUSED_ENTRY C_VerifyRecover;
    CK_UNUSED_ENTRY C_DigestEncryptUpdate;
    CK_UNUSED_ENTRY C_DecryptDigestUpdate;
    CK_UNUSED_ENTRY C_SignEncryptUpdate;
    CK_UNUSED_ENTRY C_DecryptVerifyUpdate;
    CK_UNUSED_ENTRY C_GenerateKey;
    CK_UNUSED_ENTRY C_GenerateKeyPair;
    CK_UNUSED_ENTRY C_WrapKey;
    CK_UNUSED_ENTRY C_UnwrapKey;
    CK_UNUSED_ENTRY C_DeriveKey;
    CK_UNUSED_ENTRY C_SeedRandom;
    CK_UNUSED_ENTRY C_GenerateRandom;
    CK_UNUSED_ENTRY C_GetFunctionStatus;
    CK_UNUSED_ENTRY C_CancelFunction;
    // The last of the 68 entries, so the size assertions below also catch an entry missing
    // anywhere before it.
    CK_C_WaitForSlotEvent C_WaitForSlotEvent;
};

// The module's own table: laid out like CK_FUNCTION_LIST. Only the fourth entry has a
// meaning this tool relies on; the module fills in `slot` and `event` when it returns.
typedef CK_RV(CK_CALL* AUX_WaitSlotEvent)(CK_FLAGS flags, CK_SLOT_ID* slot, CK_ULONG* event,
                                          CK_ULONG* extra, CK_VOID_PTR reserved);

// Three pointers stand before WaitSlotEvent, which puts it at 2 + 3 * 4 = 14, 2 + 3 * 8 = 26 or 8
// + 3 * 8 = 32 in the layouts asserted below.
struct AUX_FUNCTION_LIST {
    CK_VERSION version;
    CK_UNUSED_ENTRY auxEntry1;
    CK_UNUSED_ENTRY auxEntry2;
    CK_UNUSED_ENTRY auxEntry3;
    AUX_WaitSlotEvent WaitSlotEvent;
};

typedef CK_RV(CK_CALL* AUX_GetAuxFunctionList)(AUX_FUNCTION_LIST** list);

}  // extern "C"

#if defined(_WIN32)
#pragma pack(pop)
#endif

// A module built with another layout would be read at the wrong offsets without a word.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(CK_ULONG) == 4, "CK_ULONG");
// 96 bytes of text, 11 CK_ULONGs of 4 bytes, two versions of 2 bytes and 16 bytes of time: 96 + 44
// + 4 + 16 = 160.
static_assert(sizeof(CK_TOKEN_INFO) == 160, "CK_TOKEN_INFO size");
static_assert(offsetof(CK_TOKEN_INFO, serialNumber) == 80, "serialNumber offset");
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2, "C_Initialize offset");
static_assert(offsetof(CK_FUNCTION_LIST, C_GetTokenInfo) == 26, "C_GetTokenInfo offset");
static_assert(offsetof(AUX_FUNCTION_LIST, WaitSlotEvent) == 14, "WaitSlotEvent offset");
static_assert(sizeof(CK_FUNCTION_LIST) == 2 + 68 * 4, "68 entries");
#elif defined(_WIN64)
static_assert(sizeof(CK_ULONG) == 4, "CK_ULONG");
static_assert(sizeof(CK_TOKEN_INFO) == 160, "CK_TOKEN_INFO size");
static_assert(offsetof(CK_TOKEN_INFO, serialNumber) == 80, "serialNumber offset");
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2, "C_Initialize offset");
static_assert(offsetof(CK_FUNCTION_LIST, C_GetTokenInfo) == 50, "C_GetTokenInfo offset");
static_assert(offsetof(AUX_FUNCTION_LIST, WaitSlotEvent) == 26, "WaitSlotEvent offset");
static_assert(sizeof(CK_FUNCTION_LIST) == 2 + 68 * 8, "68 entries");
#elif defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(CK_ULONG) == 8, "CK_ULONG");
// The same fields with 8-byte CK_ULONGs come to 96 + 88 + 4 + 16 = 204, which alignment to 8
// rounds up to 208.
static_assert(sizeof(CK_TOKEN_INFO) == 208, "CK_TOKEN_INFO size");
static_assert(offsetof(CK_TOKEN_INFO, serialNumber) == 80, "serialNumber offset");
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 8, "C_Initialize offset");
static_assert(offsetof(CK_FUNCTION_LIST, C_GetTokenInfo) == 56, "C_GetTokenInfo offset");
static_assert(offsetof(AUX_FUNCTION_LIST, WaitSlotEvent) == 32, "WaitSlotEvent offset");
static_assert(sizeof(CK_FUNCTION_LIST) == 8 + 68 * 8, "68 entries");
#endif

#endif
