/*
 * Pairs each handler with the declaration text that describes it to the host, in one constant
 * array. REALPluginMain walks the array through MethodTable and registers the records by address,
 * so their position is the registration order. AsHostOperation erases the handler's type, so the
 * compiler cannot compare a handler with its text and the two have to be changed together: in
 * RBDHPRIM, "len as integer" stands for int32_t and "ByRef labo As string" for HostString*. A
 * declaration with no final "as integer", such as RBHexadecimal's, belongs to a handler that
 * returns void.
 */
#include "host/method_table.h"

#include "host/handlers.h"
#include "host/host_operations.h"

namespace korvalin::host {
namespace {

// The declarations are the applications' vocabulary: their spacing and letter case are what
// existing applications were compiled against, so they stay exactly as written.
const MethodRecord kMethods[] = {
    {AsHostOperation(&RBSignInit), nullptr, "RBSignInit as integer"},
    {AsHostOperation(&RBSignKill), nullptr, "RBSignKill as integer"},
    {AsHostOperation(&RBSignMem), nullptr,
     "RBSignMem (donnees as string, ByRef resultat as string, idmessage as string, mode as "
     "integer, codeporteur as string) as integer"},
    {AsHostOperation(&RBGetX509Auth), nullptr,
     "RBGetX509Auth (ByRef resultat as string) as integer"},
    {AsHostOperation(&RBAuth), nullptr,
     "RBAuth (x509AuthHex as string, CodePorteur as string) as integer"},
    {AsHostOperation(&RBSha1), nullptr,
     "RBSha1 (donnees As string,ByRef resultat As string) as integer"},
    {AsHostOperation(&RBHexadecimal), nullptr,
     "RBHexadecimal (donnees As string,ByRef resultat As string)"},
    {AsHostOperation(&RBMacToWin), nullptr,
     "RBMacToWin (donnees As string,ByRef resultat As string)"},
    {AsHostOperation(&RBAppendToFile), nullptr,
     "RBAppendToFile (fichier As folderitem, chaine as string) as integer"},
    {AsHostOperation(&RBWinToMac), nullptr,
     "RBWinToMac (donnees As string,ByRef resultat As string)"},
    {AsHostOperation(&RBTest), nullptr,
     "RBTest (donnees As string,ByRef resultat As string) as integer"},
    {AsHostOperation(&RBGetEIMSFromDest), nullptr,
     "RBGetEIMSFromDest (fichier As folderitem, byref from As string, byref dest as string) as "
     "integer"},
    {AsHostOperation(&RBWriteCryptedFile), nullptr,
     "RBWriteCryptedFile (donnees As string,from As string, dest as string) as integer"},
    {AsHostOperation(&RBWriteCryptedFile2), nullptr,
     "RBWriteCryptedFile2 (uniqueidname As string, rootfolder As string, donnees As string,from "
     "As string, dest as string) as integer"},
    {AsHostOperation(&RBKorvaliner), nullptr,
     "RBKorvaliner (donnees As string,ByRef resultat As string, username As string,keypath As "
     "string, fieldto As String, fieldcc As String, fieldBCC as string) As integer"},
    {AsHostOperation(&RBKorvalinerPerso), nullptr,
     "RBKorvalinerPerso (donnees As string,ByRef resultat As string, username As string,keypath "
     "As string, fieldto As String, fieldcc As String, fieldBCC as string, param as string) As "
     "integer"},
    {AsHostOperation(&RBKorvalinerPJ), nullptr,
     "RBKorvalinerPJ (FilesToCrypt as string, targetfilename As string, username As "
     "string,keypath As string, fieldto As String, format as integer) As integer"},
    {AsHostOperation(&RBKorDecrypter), nullptr,
     "RBKorDecrypter (donnees As string, ByRef resultat As string,keypath As string) As integer"},
    {AsHostOperation(&RBKorDecrypterParam), nullptr,
     "RBKorDecrypterParam (donnees As string, ByRef resultat As string,keypath As string, ByRef "
     "param as string) As integer"},
    {AsHostOperation(&RBKorDecrypterPJ), nullptr,
     "RBKorDecrypterPJ (sourceFile As string, pathDestFiles As string, path As string) As "
     "integer"},
    {AsHostOperation(&RBDHPRIM), nullptr,
     "RBDHPRIM (donnees As string, len as integer, ByRef resultat As string, key As string,ByRef "
     "labo As string,ByRef destinataire As string) As integer"},
    {AsHostOperation(&RBTranslationPJ), nullptr,
     "RBTranslationPJ (sourceFile As string, pathDestFile As string, path As string, username as "
     "string) As integer"},
    {AsHostOperation(&RBDEMIMER), nullptr,
     "RBDEMIMER (medonnees as string, mailfolder as string, htmlfolder as string, pjfolder as "
     "string, foldersarefiles as integer) As integer"},
    {AsHostOperation(&RBDeISOChaine), nullptr,
     "RBDeISOChaine (source as string, ByRef resultat as string)"},
};
// The array takes its size from its records, so adding or dropping one fails the build until
// kMethodCount follows. Only the total is checked, not the order: a record inserted among the
// first seven would push RBHexadecimal to index 7, and it would then be registered after the
// control instead of before it.
static_assert(sizeof kMethods / sizeof kMethods[0] == kMethodCount);

}  // namespace

// The span refers to the array itself and copies nothing. The array has static storage, so the
// record addresses that REALPluginMain passes to RegisterMethod stay valid after that function
// returns, which they would not if the table were built in a local.
std::span<const MethodRecord> MethodTable() { return kMethods; }

}  // namespace korvalin::host
