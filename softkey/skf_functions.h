// skf_functions.h: the SKF functions the software token implements, in
// namespace softkey::impl, one file per family. driver.cpp exports them
// through Dispatch; every function of SKF_FUNCTION_LIST not declared here
// answers SAR_NOTSUPPORTYETERR.
#pragma once

#include "skf/skftypes.h"

namespace softkey {
namespace impl {

// skf_device
ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize);
// Turns a device name into a DEVHANDLE, the form in which SKF_GetDevInfo, SKF_LockDev, the
// application calls and SKF_DigestInit name a device.
ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev);
ULONG SKF_DisConnectDev(DEVHANDLE hDev);
// Takes the device name rather than a handle.
ULONG SKF_GetDevState(LPSTR szDevName, ULONG *pulDevState);
ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO *pDevInfo);
ULONG SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
ULONG SKF_UnlockDev(DEVHANDLE hDev);
ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen);

// skf_access
ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG *pulMaxRetryCount,
                     ULONG *pulRemainRetryCount, BOOL *pbDefaultPin);
// The PIN calls report through pulRetryCount; SKF_UnblockPIN takes no ulPINType, only the admin
// PIN and the new user PIN.
ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG *pulRetryCount);
ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                    ULONG *pulRetryCount);
ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN,
                     ULONG *pulRetryCount);
ULONG SKF_ClearSecureState(HAPPLICATION hApplication);

// skf_application
ULONG SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin,
                            DWORD dwAdminPinRetryCount, LPSTR szUserPin, DWORD dwUserPinRetryCount,
                            DWORD, HAPPLICATION *phApplication);
// The enumeration calls share one shape: a name buffer plus a ULONG pointer for its size.
ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize);
ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName);
ULONG SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION *phApplication);
ULONG SKF_CloseApplication(HAPPLICATION hApplication);

// skf_container
ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                          HCONTAINER *phContainer);
ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName);
ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER *phContainer);
ULONG SKF_CloseContainer(HCONTAINER hContainer);
ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG *pulSize);
ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG *pulContainerType);
// Import takes the certificate length by value; export takes it by pointer.
ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert, ULONG ulCertLen);
ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert, ULONG *pulCertLen);
ULONG SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbBlob, ULONG *pulBlobLen);

// skf_hash
ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey, BYTE *pucID,
                     ULONG ulIDLen, HANDLE *phHash);
// Feeds data into a hash object made by SKF_DigestInit; a null pbData is accepted only with length
// zero, and updating a finished object fails with SAR_HASHOBJERR.
ULONG SKF_DigestUpdate(HANDLE hHash, BYTE *pbData, ULONG ulDataLen);
// With pHashData null only the digest size is reported; a too-small buffer gets
// SAR_BUFFER_TOO_SMALL with the needed size, and a successful call finishes the object.
ULONG SKF_DigestFinal(HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen);
// One update plus final on an existing hash handle; the buffer size is checked before any data is
// hashed.
ULONG SKF_Digest(HANDLE hHash, BYTE *pbData, ULONG ulDataLen, BYTE *pbHashData, ULONG *pulHashLen);
// Asks Close only for a handle of Kind::Hash.
ULONG SKF_CloseHandle(HANDLE hHandle);

// skf_asym
ULONG SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB *pBlob);
// The RSA generator takes a modulus bit length, the ECC one an algorithm id.
ULONG SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pBlob);
ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen, BYTE *pbSignature,
                      ULONG *pulSignLen);
// These calls take a device handle and a caller-supplied public-key blob, not a container.
ULONG SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob, BYTE *pbData, ULONG ulDataLen,
                    BYTE *pbSignature, ULONG ulSignLen);
ULONG SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob, BYTE *pbInput,
                                ULONG ulInputLen, BYTE *pbOutput, ULONG *pulOutputLen);
ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen,
                      ECCSIGNATUREBLOB *pSignature);
ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData,
                       ULONG ulDataLen, ECCSIGNATUREBLOB *pSignature);
ULONG SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbPlainText,
                        ULONG ulPlainTextLen, ECCCIPHERBLOB *pCipherText);
ULONG SKF_ECCDecrypt(HCONTAINER hContainer, BOOL bSignFlag, ECCCIPHERBLOB *pCipherText,
                     BYTE *pbPlainText, ULONG *pulPlainTextLen);
// The SKFEX_ forms pick the key by a ULONG ulKeySpec where the SKF_ forms take BOOL bSignFlag;
// ulKeySpec is the second parameter here but the last in SKFEX_RSADecrypt.
ULONG SKFEX_ECCDecrypt(HCONTAINER hContainer, ULONG ulKeySpec, ECCCIPHERBLOB *pCipherText,
                       BYTE *pbPlainText, ULONG *pulPlainTextLen);
ULONG SKF_RSADecrypt(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbInput, ULONG ulInputLen,
                     BYTE *pbOutput, ULONG *pulOutputLen);
ULONG SKFEX_RSADecrypt(HCONTAINER hContainer, BYTE *pbInput, ULONG ulInputLen, BYTE *pbOutput,
                       ULONG *pulOutputLen, ULONG ulKeySpec);

}  // namespace impl
}  // namespace softkey
