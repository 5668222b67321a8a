// The 24 method declarations that applications are compiled against, in registration order,
// byte for byte: what every registration test of the plug-in expects, on every platform.
#pragma once

namespace korvalin::testing {

// One literal a line, as applications see them.
// clang-format off
inline constexpr const char* kDeclarations[] = {
    "RBSignInit as integer",
    "RBSignKill as integer",
    "RBSignMem (donnees as string, ByRef resultat as string, idmessage as string, mode as integer, codeporteur as string) as integer",
    "RBGetX509Auth (ByRef resultat as string) as integer",
    "RBAuth (x509AuthHex as string, CodePorteur as string) as integer",
    "RBSha1 (donnees As string,ByRef resultat As string) as integer",
    "RBHexadecimal (donnees As string,ByRef resultat As string)",
    "RBMacToWin (donnees As string,ByRef resultat As string)",
    "RBAppendToFile (fichier As folderitem, chaine as string) as integer",
    "RBWinToMac (donnees As string,ByRef resultat As string)",
    "RBTest (donnees As string,ByRef resultat As string) as integer",
    "RBGetEIMSFromDest (fichier As folderitem, byref from As string, byref dest as string) as integer",
    "RBWriteCryptedFile (donnees As string,from As string, dest as string) as integer",
    "RBWriteCryptedFile2 (uniqueidname As string, rootfolder As string, donnees As string,from As string, dest as string) as integer",
    "RBKorvaliner (donnees As string,ByRef resultat As string, username As string,keypath As string, fieldto As String, fieldcc As String, fieldBCC as string) As integer",
    "RBKorvalinerPerso (donnees As string,ByRef resultat As string, username As string,keypath As string, fieldto As String, fieldcc As String, fieldBCC as string, param as string) As integer",
    "RBKorvalinerPJ (FilesToCrypt as string, targetfilename As string, username As string,keypath As string, fieldto As String, format as integer) As integer",
    "RBKorDecrypter (donnees As string, ByRef resultat As string,keypath As string) As integer",
    "RBKorDecrypterParam (donnees As string, ByRef resultat As string,keypath As string, ByRef param as string) As integer",
    "RBKorDecrypterPJ (sourceFile As string, pathDestFiles As string, path As string) As integer",
    "RBDHPRIM (donnees As string, len as integer, ByRef resultat As string, key As string,ByRef labo As string,ByRef destinataire As string) As integer",
    "RBTranslationPJ (sourceFile As string, pathDestFile As string, path As string, username as string) As integer",
    "RBDEMIMER (medonnees as string, mailfolder as string, htmlfolder as string, pjfolder as string, foldersarefiles as integer) As integer",
    "RBDeISOChaine (source as string, ByRef resultat as string)",
};
// clang-format on

}  // namespace korvalin::testing
