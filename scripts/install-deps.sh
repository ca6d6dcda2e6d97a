#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and CI need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config ccache libgtest-dev libgmock-dev libbenchmark-dev
  # clang with libFuzzer, for the fuzz build of the test run's fuzz budget
  clang
  # libraries the program links
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev liblcms2-dev libexempi-dev libjpeg62-turbo-dev
  libpng-dev zlib1g-dev libminizip-dev libmediainfo-dev libraw-dev libgs-dev
  liblzma-dev libzstd-dev
  # tools the tests use to make and cross-check fixtures
  imagemagick netpbm libtiff-tools libjpeg-turbo-progs libimage-exiftool-perl pngcheck gifsicle
  libxml2-utils liblcms2-utils exiv2 ghostscript python3-numpy python3-scipy icoutils
  # colour profiles the build puts into AddOn/ICCProfiles (Adobe RGB, the CMYK default), and ROMM RGB for the tests
  icc-profiles-free libgs-common
  graphicsmagick dcmtk python3-pydicom python3-gdcm xpmutils
  # medical volumes and SPOT images for the science tests
  python3-nibabel python3-mrcfile gdal-bin
  qpdf poppler-utils emf2svg
  python3-psd-tools
  openimageio-tools
  # film formats: FLI/FLC frames (ffmpeg, PIL), Pixar (PIL), Radiance (pfstools)
  ffmpeg
  python3-pil
  pfstools
  # scientific image checks: FITS writer and verifier, GDAL for NITF, VICAR, PDS and ArcInfo grids
  python3-astropy fitsverify gdal-bin
  # Analyze and NIfTI volumes as an oracle for the medical readers
  python3-nibabel
  # text, QR code actions and their checks
  fonts-dejavu libqrcodegencpp-dev zbar-tools
  # HEIF, AVIF and JPEG XL: libraries loaded at run time (headers for their types), their tools as oracles, Guetzli
  libheif-dev libavif-dev libjxl-dev libheif-examples libavif-bin libjxl-tools guetzli
  # outside codecs the adapters run, real in the tests
  jbig2dec librsvg2-bin
  libraw-bin dcraw python3-tifffile
  # DXT5 compression of the DDS writer
  libsquish-dev
  # ATI1 and ATI2 (BC4 and BC5) textures for the DDS reader's tests
  libnvtt-bin
  # VRML scenes of the secondary writers are parsed by tovrmlx3d
  view3dscene
  # Windows metafiles: libwmf draws WMF to SVG (emf2svg and librsvg2-bin above do EMF and the rendering)
  libwmf-bin
  # WebP, JPEG 2000, JPEG XR, OpenEXR and JPEG-LS: libraries (headers for their types) and tools as oracles
  libwebp-dev webp libopenjp2-7-dev libopenjp2-tools libjxr-dev libjxr-tools libopenexr-dev openexr libcharls-dev
  # benchmarks
  libvips-tools hyperfine
  # the window on a machine without a display (scripts/run.sh --window)
  xvfb xauth
  # clicks and keys for trying the window under Xvfb by hand
  xdotool
  # lrelease compiles the interface translations at build time
  qttools5-dev-tools
  # legacy icon checks: Mac icon families (icnsutils), icon-library modules linked by the mingw binutils
  icnsutils binutils-mingw-w64-x86-64
  # LSS16 boot splash pictures are checked by lss16toppm and ppmtolss16
  syslinux-utils
  # delivery tests: a local FTP server (python3-openssl gives it TLS), and unzip to check the zip archives
  python3-pyftpdlib python3-openssl unzip
  # trash-list reads the trash folders the recycle step fills
  trash-cli
  # stored passwords go to the desktop keyring where one runs
  qtkeychain-qt5-dev libqt5keychain1
  # the install test: the desktop entry's checker, the MIME database its types come from, man for the manual page
  desktop-file-utils shared-mime-info man-db
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
