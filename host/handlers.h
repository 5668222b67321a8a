// The handlers of the plug-in's 24 methods, one per declaration of the method table. Each takes
// the declaration's parameters in order (see MethodRecord in host_interface.h), reads its string
// arguments up to their first NUL, and replaces every ByRef string it owns on every path.
// The host calls them one at a time on its own thread.
//
// host/ is what the host application sees: the entry point, the method table, these handlers
// and the Box control; only host/ knows a HostString. Nothing uses host/.
#pragma once

#include <cstdint>

#include "host/host_interface.h"

namespace korvalin::host {

// Card signer methods.
int32_t RBSignInit();
int32_t RBSignKill();
int32_t RBSignMem(HostString donnees, HostString* resultat, HostString idmessage, int32_t mode,
                  HostString codeporteur);
int32_t RBGetX509Auth(HostString* resultat);
int32_t RBAuth(HostString x509AuthHex, HostString codePorteur);

// Digest and text utilities.
int32_t RBSha1(HostString donnees, HostString* resultat);
void RBHexadecimal(HostString donnees, HostString* resultat);
int32_t RBTest(HostString donnees, HostString* resultat);

// Methods without work: the empty string, or -1, whatever the arguments.
void RBMacToWin(HostString donnees, HostString* resultat);
int32_t RBAppendToFile(HostObject fichier, HostString chaine);
void RBWinToMac(HostString donnees, HostString* resultat);
int32_t RBGetEIMSFromDest(HostObject fichier, HostString* from, HostString* dest);
int32_t RBWriteCryptedFile(HostString donnees, HostString from, HostString dest);
int32_t RBWriteCryptedFile2(HostString uniqueidname, HostString rootfolder, HostString donnees,
                            HostString from, HostString dest);

// Message methods: the driver's status; resultat (and param) hold the outputs on status 0 and
// the empty string on any other status.
int32_t RBKorvaliner(HostString donnees, HostString* resultat, HostString username,
                     HostString keypath, HostString fieldto, HostString fieldcc,
                     HostString fieldBCC);
int32_t RBKorvalinerPerso(HostString donnees, HostString* resultat, HostString username,
                          HostString keypath, HostString fieldto, HostString fieldcc,
                          HostString fieldBCC, HostString param);
int32_t RBKorDecrypter(HostString donnees, HostString* resultat, HostString keypath);
int32_t RBKorDecrypterParam(HostString donnees, HostString* resultat, HostString keypath,
                            HostString* param);

// Attachment methods.
int32_t RBKorvalinerPJ(HostString filesToCrypt, HostString targetfilename, HostString username,
                       HostString keypath, HostString fieldto, int32_t format);
int32_t RBKorDecrypterPJ(HostString sourceFile, HostString pathDestFiles, HostString path);
int32_t RBTranslationPJ(HostString sourceFile, HostString pathDestFile, HostString path,
                        HostString username);

// Lab report, MIME and header word methods.
int32_t RBDHPRIM(HostString donnees, int32_t len, HostString* resultat, HostString key,
                 HostString* labo, HostString* destinataire);
int32_t RBDEMIMER(HostString medonnees, HostString mailfolder, HostString htmlfolder,
                  HostString pjfolder, int32_t foldersarefiles);
void RBDeISOChaine(HostString source, HostString* resultat);

}  // namespace korvalin::host
