// skftypes.h: the GM/T 0016 smart-token interface as this project uses it:
// base types, result codes, algorithm identifiers, the byte-packed
// structures and, as one X-macro list, every driver function we resolve.
// Written from the published standard; layouts are pinned by static_assert.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
// On 32-bit x86 Windows, __stdcall makes the callee pop its own arguments, so the prototypes in
// skfapi.h and the PFN_ pointer types below both carry SKF_API; a pointer of the wrong convention
// would leave the stack unbalanced after every call. On x64 Windows the keyword is accepted and
// ignored, and other platforms define SKF_API as nothing.
#define SKF_API __stdcall
#else
#define SKF_API
#endif

using BYTE = std::uint8_t;
using CHAR = char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT32 = std::int32_t;
using UINT32 = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using LPSTR = char *;
using HANDLE = void *;
using DEVHANDLE = HANDLE;
using HAPPLICATION = HANDLE;
using HCONTAINER = HANDLE;

// Result codes: X(name, value), SAR_<name> in the code. GM/T 0016 numbers
// 0x0A000001..0x0A000032; the extended block from 0x0A100001 is what
// drivers commonly add (0x0A10000E has no name). GetErrorCodeName and the
// constants below are both made from this one list.
#define SKF_RESULT_CODES(X) \
  X(FAIL, 0x0A000001) \
  X(UNKNOWNERR, 0x0A000002) \
  X(NOTSUPPORTYETERR, 0x0A000003) \
  X(FILEERR, 0x0A000004) \
  X(INVALIDHANDLEERR, 0x0A000005) \
  X(INVALIDPARAMERR, 0x0A000006) \
  X(READFILEERR, 0x0A000007) \
  X(WRITEFILEERR, 0x0A000008) \
  X(NAMELENERR, 0x0A000009) \
  X(KEYUSAGEERR, 0x0A00000A) \
  X(MODULUSLENERR, 0x0A00000B) \
  X(NOTINITIALIZEERR, 0x0A00000C) \
  X(OBJERR, 0x0A00000D) \
  X(MEMORYERR, 0x0A00000E) \
  X(TIMEOUTERR, 0x0A00000F) \
  X(INDATALENERR, 0x0A000010) \
  X(INDATAERR, 0x0A000011) \
  X(GENRANDERR, 0x0A000012) \
  X(HASHOBJERR, 0x0A000013) \
  X(HASHERR, 0x0A000014) \
  X(GENRSAKEYERR, 0x0A000015) \
  X(RSAMODULUSLENERR, 0x0A000016) \
  X(CSPIMPRTPUBKEYERR, 0x0A000017) \
  X(RSAENCERR, 0x0A000018) \
  X(RSADECERR, 0x0A000019) \
  X(HASHNOTEQUALERR, 0x0A00001A) \
  X(KEYNOTFOUNTERR, 0x0A00001B) \
  X(CERTNOTFOUNTERR, 0x0A00001C) \
  X(NOTEXPORTERR, 0x0A00001D) \
  X(DECRYPTPADERR, 0x0A00001E) \
  X(MACLENERR, 0x0A00001F) \
  X(BUFFER_TOO_SMALL, 0x0A000020) \
  X(KEYINFOTYPEERR, 0x0A000021) \
  X(NOT_EVENTERR, 0x0A000022) \
  X(DEVICE_REMOVED, 0x0A000023) \
  X(PIN_INCORRECT, 0x0A000024) \
  X(PIN_LOCKED, 0x0A000025) \
  X(PIN_INVALID, 0x0A000026) \
  X(PIN_LEN_RANGE, 0x0A000027) \
  X(USER_ALREADY_LOGGED_IN, 0x0A000028) \
  X(USER_PIN_NOT_INITIALIZED, 0x0A000029) \
  X(USER_TYPE_INVALID, 0x0A00002A) \
  X(APPLICATION_NAME_INVALID, 0x0A00002B) \
  X(APPLICATION_EXISTS, 0x0A00002C) \
  X(USER_NOT_LOGGED_IN, 0x0A00002D) \
  X(APPLICATION_NOT_EXISTS, 0x0A00002E) \
  X(FILE_ALREADY_EXIST, 0x0A00002F) \
  X(NO_ROOM, 0x0A000030) \
  X(FILE_NOT_EXIST, 0x0A000031) \
  X(REACH_MAX_CONTAINER_COUNT, 0x0A000032) \
  X(CONTAINER_EXISTS, 0x0A100001) \
  X(NOTEXIST, 0x0A100002) \
  X(IVLENERR, 0x0A100003) \
  X(BAD_LEN, 0x0A100004) \
  X(RETRY_COUNT_OUT, 0x0A100005) \
  X(RETRY_COUNT_ERR, 0x0A100006) \
  X(FILENAME_LEN_ERR, 0x0A100007) \
  X(CONTAINER_NAME_INVALID, 0x0A100008) \
  X(DRIVER_UNFOUND, 0x0A100009) \
  X(DEV_UNSUPPORT, 0x0A10000A) \
  X(TOO_MORE_DEVICE, 0x0A10000B) \
  X(STRUCTVER_UNSUPPORT, 0x0A10000C) \
  X(DEV_NAME, 0x0A10000D) \
  X(ASYMSIGNERR, 0x0A10000F) \
  X(ASYMVERIFYERR, 0x0A100010) \
  X(OBJECT_UNFOUND, 0x0A100011) \
  X(CONTAINER_UNFOUND, 0x0A100012) \
  X(CONTAINER_EXIST, 0x0A100013) \
  X(CERT_SIZE, 0x0A100014) \
  X(NEED_PADDING, 0x0A100015) \
  X(ACCESS_DENIED, 0x0A100016) \
  X(DEV_DISCONNECT, 0x0A100017) \
  X(UNHANDLED_EXCEPTION, 0x0A100018)

// SAR_OK stands apart from SKF_RESULT_CODES, so any code that expands that list to walk the
// failure codes never meets zero; a driver result is a failure exactly when it differs from this
// value.
constexpr ULONG SAR_OK = 0x00000000;
// Each X(name, value) entry of the list becomes one constant, e.g. X(FAIL, 0x0A000001) gives
// constexpr ULONG SAR_FAIL = 0x0A000001; an entry added to the list gets its constant here with no
// further edit.
#define SKF_DECLARE_RESULT(name, value) constexpr ULONG SAR_##name = value;
// The expansion also keeps the gap at 0x0A10000E: no entry carries that value, so no SAR_ constant
// holds it.
SKF_RESULT_CODES(SKF_DECLARE_RESULT)
#undef SKF_DECLARE_RESULT

// Algorithm identifiers (GM/T 0006).
constexpr ULONG SGD_SM1_ECB = 0x00000101;
// Symmetric block algorithm identifiers in ECB mode; they are plain ULONG values passed where a
// driver function takes an ulAlgID or ulAlgId argument.
constexpr ULONG SGD_SM4_ECB = 0x00000401;
constexpr ULONG SGD_RSA = 0x00010000;
// The three SM2 identifiers share the 0x00020000 group and differ in one bit each (0x100, 0x200,
// 0x400), so no two of them are equal and a set of them fits in one ULONG.
constexpr ULONG SGD_SM2_1 = 0x00020100;
constexpr ULONG SGD_SM2_2 = 0x00020200;
constexpr ULONG SGD_SM2_3 = 0x00020400;
// The hash identifiers are single bits, 1, 2 and 4, distinct from each other, so several of them
// can be held together in one ULONG without overlap.
constexpr ULONG SGD_SM3 = 0x00000001;
constexpr ULONG SGD_SHA1 = 0x00000002;
constexpr ULONG SGD_SHA256 = 0x00000004;

// PIN types, container types, device states.
constexpr ULONG ADMIN_TYPE = 0;
// ADMIN_TYPE and USER_TYPE are the two values meant for the ulPINType parameter of SKF_ChangePIN,
// SKF_GetPINInfo and SKF_VerifyPIN; admin is zero, so a zero-initialised ULONG selects the admin
// PIN.
constexpr ULONG USER_TYPE = 1;
// CONTAINER_TYPE_EMPTY is zero, so a ULONG left at zero reads as an empty container rather than as
// RSA (1) or ECC (2).
constexpr ULONG CONTAINER_TYPE_EMPTY = 0;
constexpr ULONG CONTAINER_TYPE_RSA = 1;
constexpr ULONG CONTAINER_TYPE_ECC = 2;
// The device states are the values named for the pulDevState output of SKF_GetDevState; absent is
// zero, present one, unknown two.
constexpr ULONG DEV_ABSENT_STATE = 0;
constexpr ULONG DEV_PRESENT_STATE = 1;
constexpr ULONG DEV_UNKNOW_STATE = 2;

// Key specification of the SKFEX_ decryption extensions.
constexpr ULONG SKFEX_KEYSPEC_ENCRYPT = 1;
// The extensions SKFEX_ECCDecrypt and SKFEX_RSADecrypt pick the key through ulKeySpec with these
// values, where SKF_ECCDecrypt and SKF_RSADecrypt take a BOOL bSignFlag; neither keyspec is zero,
// so the two styles cannot be mixed by passing the same number.
constexpr ULONG SKFEX_KEYSPEC_SIGN = 2;

// 256 bytes holds a 2048-bit modulus; the private-key halves below use MAX_RSA_MODULUS_LEN / 2,
// i.e. 128 bytes each.
constexpr std::size_t MAX_RSA_MODULUS_LEN = 256;
constexpr std::size_t MAX_RSA_EXPONENT_LEN = 4;
// The ECC limits are in bits; every structure divides them by 8, giving 64-byte coordinate and key
// fields.
constexpr std::size_t ECC_MAX_XCOORDINATE_BITS_LEN = 512;
constexpr std::size_t ECC_MAX_YCOORDINATE_BITS_LEN = 512;
constexpr std::size_t ECC_MAX_MODULUS_BITS_LEN = 512;
// The IV field of BLOCKCIPHERPARAM is sized by this limit, 32 bytes, whatever IVLen says.
constexpr std::size_t MAX_IV_LEN = 32;

#pragma pack(push, 1)

// Two bytes with no padding: major first, then minor; three VERSION fields appear in DEVINFO.
struct VERSION {
  BYTE major;
  BYTE minor;
};

// Byte-packed device record of 294 bytes. The text fields are fixed arrays and nothing in the type
// places a terminator inside them, so a reader must bound each string by its array size.
struct DEVINFO {
  VERSION Version;
  CHAR Manufacturer[64];
  CHAR Issuer[64];
  CHAR Label[32];
  CHAR SerialNumber[32];
  VERSION HWVersion;
  VERSION FirmwareVersion;
  ULONG AlgSymCap;
  ULONG AlgAsymCap;
  ULONG AlgHashCap;
  ULONG DevAuthAlgId;
  ULONG TotalSpace;
  ULONG FreeSpace;
  ULONG MaxECCBufferSize;
  ULONG MaxBufferSize;
  BYTE Reserved[64];
};

// BitLen is a separate field, not tied to the array sizes: a reader must bound BitLen / 8 by
// sizeof Modulus itself; BitLen 2048 gives 256 bytes, exactly the array, while 4096 would give
// 512, twice the room.
struct RSAPUBLICKEYBLOB {
  ULONG AlgID;
  ULONG BitLen;
  BYTE Modulus[MAX_RSA_MODULUS_LEN];
  BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
};

// The public part repeats RSAPUBLICKEYBLOB's layout (268 bytes), then 256 bytes of private
// exponent and five 128-byte CRT fields: 268 + 256 + 5 × 128 = 1164, as asserted below.
struct RSAPRIVATEKEYBLOB {
  ULONG AlgID;
  ULONG BitLen;
  BYTE Modulus[MAX_RSA_MODULUS_LEN];
  BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
  BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
  BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
  BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
};

// BitLen followed by two 64-byte coordinates; YCoordinate starts at 4 + 64 = 68.
struct Struct_ECCPUBLICKEYBLOB {
  ULONG BitLen;
  BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
};
using ECCPUBLICKEYBLOB = Struct_ECCPUBLICKEYBLOB;

// BitLen plus a 64-byte key field, 68 bytes in all.
struct Struct_ECCPRIVATEKEYBLOB {
  ULONG BitLen;
  BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
};
using ECCPRIVATEKEYBLOB = Struct_ECCPRIVATEKEYBLOB;

// Variable length: CipherLen bytes of Cipher follow the fixed 164-byte head.
struct Struct_ECCCIPHERBLOB {
  // Head layout: X at 0, Y at 64, HASH at 128, CipherLen at 160, and the cipher bytes from 164.
  BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE HASH[32];
  ULONG CipherLen;
  // Cipher is declared with one byte but holds CipherLen bytes, so sizeof(ECCCIPHERBLOB) is 165
  // under pack(1) and is not the size to allocate: storage must be ECCCIPHERBLOB_HEAD + CipherLen,
  // e.g. 164 + 32 = 196 bytes for a 32-byte cipher.
  BYTE Cipher[1];
};
using ECCCIPHERBLOB = Struct_ECCCIPHERBLOB;

// r and s are 64 bytes each, 128 in total, with no length field; the structure is fixed-size.
struct Struct_ECCSIGNATUREBLOB {
  BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
};
using ECCSIGNATUREBLOB = Struct_ECCSIGNATUREBLOB;

// This structure is passed by value to SKF_EncryptInit and SKF_DecryptInit and by pointer to
// SKF_MacInit, so its packed 44-byte layout governs the argument copy as well as memory; only the
// first IVLen bytes of IV are meaningful.
struct BLOCKCIPHERPARAM {
  BYTE IV[MAX_IV_LEN];
  ULONG IVLen;
  ULONG PaddingType;
  ULONG FeedBitLen;
};

// The last member embeds a whole ECCCIPHERBLOB, including its one inline Cipher byte, at offset 12
// + 64 + 132 = 208; any cipher bytes beyond the first lie past the end of this structure, so an
// envelope with a longer cipher needs a larger allocation than its sizeof.
struct Struct_ENVELOPEDKEYBLOB {
  ULONG Version;
  ULONG ulSymmAlgID;
  ULONG ulBits;
  BYTE cbEncryptedPriKey[64];
  ECCPUBLICKEYBLOB PubKey;
  ECCCIPHERBLOB ECCCipherBlob;
};
using ENVELOPEDKEYBLOB = Struct_ENVELOPEDKEYBLOB;

// FileName is a 32-character fixed array, followed by three ULONGs, 44 bytes in all.
struct FILEATTRIBUTE {
  CHAR FileName[32];
  ULONG FileSize;
  ULONG ReadRights;
  ULONG WriteRights;
};

#pragma pack(pop)

// Size of the fixed part of an ECCCIPHERBLOB, before the cipher bytes.
constexpr std::size_t ECCCIPHERBLOB_HEAD = offsetof(ECCCIPHERBLOB, Cipher);

static_assert(sizeof(VERSION) == 2, "VERSION");
static_assert(sizeof(DEVINFO) == 294, "DEVINFO is byte-packed, 294 bytes");
static_assert(offsetof(DEVINFO, Label) == 130, "DEVINFO.Label");
static_assert(offsetof(DEVINFO, SerialNumber) == 162, "DEVINFO.SerialNumber");
// Reserved at 230 is 162 for SerialNumber, plus 32, plus two VERSIONs (4), plus eight ULONGs (32).
static_assert(offsetof(DEVINFO, Reserved) == 230, "DEVINFO.Reserved");
static_assert(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB");
static_assert(offsetof(RSAPUBLICKEYBLOB, BitLen) == 4, "RSAPUBLICKEYBLOB.BitLen");
static_assert(offsetof(RSAPUBLICKEYBLOB, PublicExponent) == 264, "RSAPUBLICKEYBLOB.PublicExponent");
static_assert(sizeof(RSAPRIVATEKEYBLOB) == 1164, "RSAPRIVATEKEYBLOB");
static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB");
static_assert(offsetof(ECCPUBLICKEYBLOB, YCoordinate) == 68, "ECCPUBLICKEYBLOB.YCoordinate");
static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB");
// The head is 64 + 64 + 32 = 160 bytes before CipherLen, plus the 4-byte CipherLen, 164;
// ECCCIPHERBLOB_HEAD is taken with offsetof, so it excludes the declared Cipher byte.
static_assert(ECCCIPHERBLOB_HEAD == 164, "ECCCIPHERBLOB head");
static_assert(offsetof(ECCCIPHERBLOB, CipherLen) == 160, "ECCCIPHERBLOB.CipherLen");
static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB");
// 32 bytes of IV plus three ULONGs: 32 + 12 = 44; FILEATTRIBUTE happens to reach the same total
// from 32 + 12.
static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM");
static_assert(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE");

// Every driver function, in the slot order of BlkSkfFunListTag:
// X(name, parameter list). The last four are outside GM/T 0016.
#define SKF_FUNCTION_LIST(X)                                                                       \
  X(SKF_WaitForDevEvent, (LPSTR szDevName, ULONG * pulDevNameLen, ULONG * pulEvent))               \
  X(SKF_CancelWaitForDevEvent, ())                                                                 \
  X(SKF_EnumDev, (BOOL bPresent, LPSTR szNameList, ULONG * pulSize))                               \
  X(SKF_ConnectDev, (LPSTR szName, DEVHANDLE * phDev))                                             \
  X(SKF_DisConnectDev, (DEVHANDLE hDev))                                                           \
  X(SKF_GetDevState, (LPSTR szDevName, ULONG * pulDevState))                                       \
  X(SKF_SetLabel, (DEVHANDLE hDev, LPSTR szLabel))                                                 \
  X(SKF_GetDevInfo, (DEVHANDLE hDev, DEVINFO * pDevInfo))                                          \
  X(SKF_LockDev, (DEVHANDLE hDev, ULONG ulTimeOut))                                                \
  X(SKF_UnlockDev, (DEVHANDLE hDev))                                                               \
  X(SKF_Transmit,                                                                                  \
    (DEVHANDLE hDev, BYTE * pbCommand, ULONG ulCommandLen, BYTE * pbData, ULONG * pulDataLen))     \
  X(SKF_ChangeDevAuthKey, (DEVHANDLE hDev, BYTE * pbKeyValue, ULONG ulKeyLen))                     \
  X(SKF_DevAuth, (DEVHANDLE hDev, BYTE * pbAuthData, ULONG ulLen))                                 \
  X(SKF_ChangePIN, (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,    \
                    ULONG * pulRetryCount))                                                        \
  X(SKF_GetPINInfo, (HAPPLICATION hApplication, ULONG ulPINType, ULONG * pulMaxRetryCount,         \
                     ULONG * pulRemainRetryCount, BOOL * pbDefaultPin))                            \
  X(SKF_VerifyPIN,                                                                                 \
    (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG * pulRetryCount))              \
  X(SKF_UnblockPIN,                                                                                \
    (HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG * pulRetryCount))      \
  X(SKF_ClearSecureState, (HAPPLICATION hApplication))                                             \
  X(SKF_CreateApplication,                                                                         \
    (DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,                \
     LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,                         \
     HAPPLICATION * phApplication))                                                                \
  X(SKF_EnumApplication, (DEVHANDLE hDev, LPSTR szAppName, ULONG * pulSize))                       \
  X(SKF_DeleteApplication, (DEVHANDLE hDev, LPSTR szAppName))                                      \
  X(SKF_OpenApplication, (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION * phApplication))          \
  X(SKF_CloseApplication, (HAPPLICATION hApplication))                                             \
  X(SKF_CreateFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,                \
                     ULONG ulReadRights, ULONG ulWriteRights))                                     \
  X(SKF_DeleteFile, (HAPPLICATION hApplication, LPSTR szFileName))                                 \
  X(SKF_EnumFiles, (HAPPLICATION hApplication, LPSTR szFileList, ULONG * pulSize))                 \
  X(SKF_GetFileInfo, (HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE * pFileInfo))     \
  X(SKF_ReadFile, (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,      \
                   BYTE * pbOutData, ULONG * pulOutLen))                                           \
  X(SKF_WriteFile,                                                                                 \
    (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE * pbData, ULONG ulSize))    \
  X(SKF_CreateContainer,                                                                           \
    (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer))                  \
  X(SKF_DeleteContainer, (HAPPLICATION hApplication, LPSTR szContainerName))                       \
  X(SKF_OpenContainer,                                                                             \
    (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer))                  \
  X(SKF_CloseContainer, (HCONTAINER hContainer))                                                   \
  X(SKF_EnumContainer, (HAPPLICATION hApplication, LPSTR szContainerName, ULONG * pulSize))        \
  X(SKF_GetContainerType, (HCONTAINER hContainer, ULONG * pulContainerType))                       \
  X(SKF_ImportCertificate,                                                                         \
    (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG ulCertLen))                       \
  X(SKF_ExportCertificate,                                                                         \
    (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG * pulCertLen))                    \
  X(SKF_GenRandom, (DEVHANDLE hDev, BYTE * pbRandom, ULONG ulRandomLen))                           \
  X(SKF_GenExtRSAKey, (DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB * pBlob))                \
  X(SKF_GenRSAKeyPair, (HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB * pBlob))         \
  X(SKF_ImportRSAKeyPair,                                                                          \
    (HCONTAINER hContainer, ULONG ulSymAlgId, BYTE * pbWrappedKey, ULONG ulWrappedKeyLen,          \
     BYTE * pbEncryptedData, ULONG ulEncryptedDataLen))                                            \
  X(SKF_RSASignData, (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, BYTE * pbSignature,   \
                      ULONG * pulSignLen))                                                         \
  X(SKF_RSAVerify, (DEVHANDLE hDev, RSAPUBLICKEYBLOB * pRSAPubKeyBlob, BYTE * pbData,              \
                    ULONG ulDataLen, BYTE * pbSignature, ULONG ulSignLen))                         \
  X(SKF_RSAExportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB * pPubKey,    \
                              BYTE * pbData, ULONG * pulDataLen, HANDLE * phSessionKey))           \
  X(SKF_ExtRSAPubKeyOperation, (DEVHANDLE hDev, RSAPUBLICKEYBLOB * pRSAPubKeyBlob, BYTE * pbInput, \
                                ULONG ulInputLen, BYTE * pbOutput, ULONG * pulOutputLen))          \
  X(SKF_ExtRSAPriKeyOperation,                                                                     \
    (DEVHANDLE hDev, RSAPRIVATEKEYBLOB * pRSAPriKeyBlob, BYTE * pbInput, ULONG ulInputLen,         \
     BYTE * pbOutput, ULONG * pulOutputLen))                                                       \
  X(SKF_GenECCKeyPair, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pBlob))           \
  X(SKF_ImportECCKeyPair, (HCONTAINER hContainer, ENVELOPEDKEYBLOB * pEnvelopedKeyBlob))           \
  X(SKF_ECCSignData,                                                                               \
    (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, ECCSIGNATUREBLOB * pSignature))        \
  X(SKF_ECCVerify, (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbData,              \
                    ULONG ulDataLen, ECCSIGNATUREBLOB * pSignature))                               \
  X(SKF_ECCExportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pPubKey,    \
                              ECCCIPHERBLOB * pData, HANDLE * phSessionKey))                       \
  X(SKF_ExtECCEncrypt, (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbPlainText,     \
                        ULONG ulPlainTextLen, ECCCIPHERBLOB * pCipherText))                        \
  X(SKF_ExtECCDecrypt, (DEVHANDLE hDev, ECCPRIVATEKEYBLOB * pECCPriKeyBlob,                        \
                        ECCCIPHERBLOB * pCipherText, BYTE * pbPlainText, ULONG * pulPlainTextLen)) \
  X(SKF_ExtECCSign, (DEVHANDLE hDev, ECCPRIVATEKEYBLOB * pECCPriKeyBlob, BYTE * pbData,            \
                     ULONG ulDataLen, ECCSIGNATUREBLOB * pSignature))                              \
  X(SKF_ExtECCVerify, (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbData,           \
                       ULONG ulDataLen, ECCSIGNATUREBLOB * pSignature))                            \
  X(SKF_GenerateAgreementDataWithECC,                                                              \
    (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pTempECCPubKeyBlob, BYTE * pbID,     \
     ULONG ulIDLen, HANDLE * phAgreementHandle))                                                   \
  X(SKF_GenerateKeyWithECC,                                                                        \
    (HANDLE hAgreementHandle, ECCPUBLICKEYBLOB * pECCPubKeyBlob,                                   \
     ECCPUBLICKEYBLOB * pTempECCPubKeyBlob, BYTE * pbID, ULONG ulIDLen, HANDLE * phKeyHandle))     \
  X(SKF_GenerateAgreementDataAndKeyWithECC,                                                        \
    (HANDLE hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pSponsorECCPubKeyBlob,                   \
     ECCPUBLICKEYBLOB * pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB * pTempECCPubKeyBlob,          \
     BYTE * pbID, ULONG ulIDLen, BYTE * pbSponsorID, ULONG ulSponsorIDLen, HANDLE * phKeyHandle))  \
  X(SKF_ExportPublicKey,                                                                           \
    (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbBlob, ULONG * pulBlobLen))                    \
  X(SKF_ImportSessionKey, (HCONTAINER hContainer, ULONG ulAlgId, BYTE * pbWrapedData,              \
                           ULONG ulWrapedLen, HANDLE * phKey))                                     \
  X(SKF_SetSymmKey, (DEVHANDLE hDev, BYTE * pbKey, ULONG ulAlgID, HANDLE * phKey))                 \
  X(SKF_EncryptInit, (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam))                                 \
  X(SKF_Encrypt, (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData,             \
                  ULONG * pulEncryptedLen))                                                        \
  X(SKF_EncryptUpdate, (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData,       \
                        ULONG * pulEncryptedLen))                                                  \
  X(SKF_EncryptFinal, (HANDLE hKey, BYTE * pbEncryptedData, ULONG * pulEncryptedDataLen))          \
  X(SKF_DecryptInit, (HANDLE hKey, BLOCKCIPHERPARAM DecryptParam))                                 \
  X(SKF_Decrypt, (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen, BYTE * pbData,        \
                  ULONG * pulDataLen))                                                             \
  X(SKF_DecryptUpdate, (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen, BYTE * pbData,  \
                        ULONG * pulDataLen))                                                       \
  X(SKF_DecryptFinal, (HANDLE hKey, BYTE * pbDecryptedData, ULONG * pulDecryptedDataLen))          \
  X(SKF_DigestInit, (DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB * pPubKey, BYTE * pucID,      \
                     ULONG ulIDLen, HANDLE * phHash))                                              \
  X(SKF_Digest,                                                                                    \
    (HANDLE hHash, BYTE * pbData, ULONG ulDataLen, BYTE * pbHashData, ULONG * pulHashLen))         \
  X(SKF_DigestUpdate, (HANDLE hHash, BYTE * pbData, ULONG ulDataLen))                              \
  X(SKF_DigestFinal, (HANDLE hHash, BYTE * pHashData, ULONG * pulHashLen))                         \
  X(SKF_MacInit, (HANDLE hKey, BLOCKCIPHERPARAM * pMacParam, HANDLE * phMac))                      \
  X(SKF_Mac, (HANDLE hMac, BYTE * pbData, ULONG ulDataLen, BYTE * pbMacData, ULONG * pulMacLen))   \
  X(SKF_MacUpdate, (HANDLE hMac, BYTE * pbData, ULONG ulDataLen))                                  \
  X(SKF_MacFinal, (HANDLE hMac, BYTE * pbMacData, ULONG * pulMacDataLen))                          \
  X(SKF_CloseHandle, (HANDLE hHandle))                                                             \
  X(SKF_ECCSignHash,                                                                               \
    (HCONTAINER hContainer, BYTE * pbHash, ULONG ulHashLen, ECCSIGNATUREBLOB * pSignature))        \
  X(SKF_RSASignHash, (HCONTAINER hContainer, ULONG ulHashAlgId, BYTE * pbHash, ULONG ulHashLen,    \
                      BYTE * pbSignature, ULONG * pulSignLen))                                     \
  X(SKF_RSADecrypt, (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbInput, ULONG ulInputLen,      \
                     BYTE * pbOutput, ULONG * pulOutputLen))                                       \
  X(SKF_ECCDecrypt, (HCONTAINER hContainer, BOOL bSignFlag, ECCCIPHERBLOB * pCipherText,           \
                     BYTE * pbPlainText, ULONG * pulPlainTextLen))                                 \
  X(SKFEX_ECCDecrypt, (HCONTAINER hContainer, ULONG ulKeySpec, ECCCIPHERBLOB * pCipherText,        \
                       BYTE * pbPlainText, ULONG * pulPlainTextLen))                               \
  X(SKFEX_RSADecrypt, (HCONTAINER hContainer, BYTE * pbInput, ULONG ulInputLen, BYTE * pbOutput,   \
                       ULONG * pulOutputLen, ULONG ulKeySpec))

// PFN_<name>: the pointer type of each driver function.
#define SKF_DECLARE_PFN(name, params) using PFN_##name = ULONG(SKF_API *) params;
// Each list entry becomes one pointer alias, e.g. PFN_SKF_DisConnectDev is ULONG(SKF_API
// *)(DEVHANDLE hDev); since the alias and the skfapi.h prototype come from the same entry, a
// function resolved at run time and cast to its PFN_ type has exactly the exported signature.
SKF_FUNCTION_LIST(SKF_DECLARE_PFN)
#undef SKF_DECLARE_PFN

// SkfSlot: each function's position in the list (kSlot_SKF_EnumDev, ...), for
// code that numbers, names or counts the functions.
#define SKF_DECLARE_SLOT_INDEX(name, params) kSlot_##name,
enum SkfSlot : std::size_t { SKF_FUNCTION_LIST(SKF_DECLARE_SLOT_INDEX) kSkfSlotCount };
#undef SKF_DECLARE_SLOT_INDEX
// The count covers all list entries, the four extensions included; inserting or removing an entry
// anywhere shifts every later kSlot_ value and trips this assertion, so the slot order of
// BlkSkfFunListTag has to be updated in step.
static_assert(kSkfSlotCount == 84, "a driver record has 84 function slots");

// kSkfFunctionNames: the exported name of each slot, in slot order.
#define SKF_DECLARE_SLOT_NAME(name, params) #name,
// The stringised names are indexed by SkfSlot, e.g. kSkfFunctionNames[kSlot_SKF_EnumDev] is
// "SKF_EnumDev", at index 2 after the two device-event functions; inline constexpr gives one
// shared definition across every translation unit that includes this header.
inline constexpr const char *kSkfFunctionNames[kSkfSlotCount] = {
    SKF_FUNCTION_LIST(SKF_DECLARE_SLOT_NAME)};
#undef SKF_DECLARE_SLOT_NAME
