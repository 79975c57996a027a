/*
 * Decides whether a package may be applied, from its seal and what the caller demands. The
 * signature is checked before the manifest is read, so with a key the edition compared comes from
 * signed bytes. Every refusal goes through Refuse, which puts the reason into the report.
 */
#include "update/package_trust.h"

#include <cstring>

#include "update/command_failure.h"
#include "update/package_seal.h"

namespace {

UpdateResult Refuse(UpdateReport* report, UpdateDetail detail) {
  return ReportRunFailure(report, kUpdatePackageRefused, detail);
}

}  // namespace

UpdateResult CheckPackageTrust(const uint8_t* package, uint32_t size, const PublicKey* key, const char* edition,
                               UpdateReport* report) {
  const bool editionGiven = edition != nullptr && edition[0] != '\0';
  if (key == nullptr && !editionGiven) return kUpdateOk;
  PackageSeal seal;
  const SealResult found = FindPackageSeal(package, size, &seal);
  // A caller that gives only an edition accepts a package without a seal, as it names no edition
  // to contradict.
  if (found == kSealNone) return key != nullptr ? Refuse(report, kDetailPackageUnsigned) : kUpdateOk;
  if (found != kSealFound) return Refuse(report, kDetailPackageSealDamaged);
  if (key != nullptr) {
    switch (CheckPackageSignature(package, seal, *key)) {
      case kSignatureHolds:
        break;
      case kSignatureMissing:
        return Refuse(report, kDetailPackageUnsigned);
      case kSignatureOtherKey:
        return Refuse(report, kDetailPackageOtherKey);
      // Also taken when the hash could not be computed: only a signature that holds lets the
      // package through.
      default:
        return Refuse(report, kDetailPackageChanged);
    }
  }
  PackageManifest manifest;
  if (ReadPackageManifest(seal, &manifest) != kManifestRead) return Refuse(report, kDetailPackageSealDamaged);
  // A manifest with an empty edition fits every caller; otherwise the match is exact, including
  // case.
  if (editionGiven && manifest.edition[0] != '\0' && strcmp(manifest.edition, edition) != 0) {
    return Refuse(report, kDetailPackageOtherEdition);
  }
  return kUpdateOk;
}
