// The texts that the DirectX layers put into their failure lines. The table is searched from the
// top: the four general COM codes that DirectSound shares with DirectDraw come out with the
// DirectDraw sentence, so the DirectSound rows for them are never reached.
#include "engine/files/log.h"

#include <iterator>

#include "platform/win/dxerrors.h"
#include "platform/win/using.h"

namespace {

// One row of the lookup table. Both members can be set at compile time, which lets the whole table
// be constexpr and its layout be checked by static_assert. The order of the members matters,
// because every row, including those made by NAMED_ROW, is filled by position.
struct ErrorText {
  // The complete 32-bit result, with its severity and facility bits, not just the low word. It
  // need not be unique in the table: when two rows carry the same code, the one nearer the top
  // answers for both.
  HRESULT code;
  // Points to a string literal, so the row owns nothing and the text lasts as long as the program.
  // It is not a key back to the code: DDERR_OUTOFMEMORY and DDERR_OUTOFVIDEOMEMORY, for instance,
  // have the same sentence, and only the number tells them apart.
  const char* text;
};

// Direct3D and DirectSound rows read as the constant's own name.
#define NAMED_ROW(code) \
  { code, #code }

// The shared codes are E_FAIL, E_INVALIDARG, E_OUTOFMEMORY and E_NOTIMPL, which DirectSound calls
// DSERR_GENERIC, DSERR_INVALIDPARAM, DSERR_OUTOFMEMORY and DSERR_UNSUPPORTED. Moving the
// DirectSound block above the DirectDraw one would turn their sentences into those names. In
// NAMED_ROW the # operator takes its argument before macro expansion, so the text is the
// constant's name while the first member still becomes its value. Passing the constant through
// another macro first would expand it and put the value's spelling into the text.
constexpr ErrorText kErrorTexts[] = {
    // DirectDraw, by the name of the constant.
    {DD_OK, "No error."},
    {DDERR_ALREADYINITIALIZED, "This object is already initialized."},
    {DDERR_BLTFASTCANTCLIP, "BltFast cannot be used on a surface that has a clipper attached."},
    {DDERR_CANNOTATTACHSURFACE, "This surface cannot be attached to the requested surface."},
    {DDERR_CANNOTDETACHSURFACE, "This surface cannot be detached from the requested surface."},
    {DDERR_CANTCREATEDC, "Windows cannot create any more device contexts."},
    {DDERR_CANTDUPLICATE,
     "Primary surfaces, 3D surfaces and implicitly created surfaces cannot be duplicated."},
    {DDERR_CLIPPERISUSINGHWND,
     "A clip list cannot be set because the clipper is already tracking a window."},
    {DDERR_COLORKEYNOTSET, "No src color key specified for this operation."},
    {DDERR_CURRENTLYNOTAVAIL, "Support for this operation is currently not available."},
    {DDERR_DIRECTDRAWALREADYCREATED,
     "A DirectDraw object for this driver has already been created in this process."},
    {DDERR_EXCEPTION, "An exception was encountered while performing the requested operation."},
    {DDERR_EXCLUSIVEMODEALREADYSET, "Another application already has exclusive mode."},
    {DDERR_GENERIC, "Generic failure."},
    {DDERR_HEIGHTALIGN,
     "The height of the rectangle provided is not a multiple of the required alignment."},
    {DDERR_HWNDALREADYSET,
     "The cooperative level window has already been set and cannot be changed while surfaces or "
     "palettes exist."},
    {DDERR_HWNDSUBCLASSED,
     "DirectDraw cannot restore its state because the cooperative level window has been "
     "subclassed."},
    {DDERR_IMPLICITLYCREATED,
     "This surface can not be restored because it is an implicitly created surface."},
    {DDERR_INCOMPATIBLEPRIMARY,
     "The requested primary surface does not match the one that already exists."},
    {DDERR_INVALIDCAPS, "One or more of the capability bits passed to the callback are incorrect."},
    {DDERR_INVALIDCLIPLIST, "DirectDraw does not support the provided clip list."},
    {DDERR_INVALIDDIRECTDRAWGUID,
     "The GUID passed to DirectDrawCreate is not a valid DirectDraw driver identifier."},
    {DDERR_INVALIDMODE, "DirectDraw does not support the requested mode."},
    {DDERR_INVALIDOBJECT, "DirectDraw received a pointer that was an invalid DirectDraw object."},
    {DDERR_INVALIDPARAMS, "One or more of the parameters passed to the function are incorrect."},
    {DDERR_INVALIDPIXELFORMAT, "The pixel format was invalid as specified."},
    {DDERR_INVALIDPOSITION,
     "The position of the overlay on the destination is no longer legal for that destination."},
    {DDERR_INVALIDRECT, "Rectangle provided was invalid."},
    {DDERR_LOCKEDSURFACES, "The operation failed because one or more surfaces are locked."},
    {DDERR_NO3D, "There is no 3D hardware present."},
    {DDERR_NOALPHAHW,
     "Operation could not be carried out because there is no alpha acceleration hardware "
     "present or available."},
    {DDERR_NOBLTHW, "No blitter hardware is present."},
    {DDERR_NOCLIPLIST, "No clip list is available."},
    {DDERR_NOCLIPPERATTACHED, "No clipper object is attached to the surface object."},
    {DDERR_NOCOLORCONVHW,
     "Operation could not be carried out because there is no color conversion hardware present "
     "or available."},
    {DDERR_NOCOLORKEY, "Surface doesn't currently have a color key"},
    {DDERR_NOCOLORKEYHW,
     "Operation could not be carried out because there is no hardware support for the "
     "destination color key."},
    {DDERR_NOCOOPERATIVELEVELSET,
     "A create function was called without the cooperative level being set."},
    {DDERR_NODC, "No device context exists for this surface."},
    {DDERR_NODDROPSHW, "No DirectDraw raster operation hardware is available."},
    {DDERR_NODIRECTDRAWHW,
     "A hardware-only DirectDraw object cannot be created because the driver does not support "
     "any hardware."},
    {DDERR_NOEMULATION, "Software emulation is not available."},
    {DDERR_NOEXCLUSIVEMODE,
     "Operation requires the application to have exclusive mode but the application does not "
     "have exclusive mode."},
    {DDERR_NOFLIPHW, "Flipping visible surfaces is not supported."},
    {DDERR_NOGDI, "There is no GDI present."},
    {DDERR_NOHWND,
     "The operation needs a window handle, and no window was set as the cooperative level "
     "window."},
    {DDERR_NOMIRRORHW,
     "Operation could not be carried out because there is no hardware present or available."},
    {DDERR_NOOVERLAYDEST, "The overlay position was queried while the overlay has no destination."},
    {DDERR_NOOVERLAYHW,
     "Operation could not be carried out because there is no overlay hardware present or "
     "available."},
    {DDERR_NOPALETTEATTACHED, "No palette object is attached to this surface."},
    {DDERR_NOPALETTEHW, "There is no hardware support for 16 or 256 color palettes."},
    {DDERR_NORASTEROPHW,
     "Operation could not be carried out because there is no appropriate raster operation "
     "hardware present or available."},
    {DDERR_NOROTATIONHW,
     "Operation could not be carried out because there is no rotation hardware present or "
     "available."},
    {DDERR_NOSTRETCHHW,
     "Operation could not be carried out because there is no hardware support for stretching."},
    {DDERR_NOT4BITCOLOR,
     "The surface does not use a 4-bit color palette and the requested operation requires one."},
    {DDERR_NOT4BITCOLORINDEX,
     "The surface does not use a 4-bit color index palette and the requested operation requires "
     "one."},
    {DDERR_NOT8BITCOLOR,
     "The surface does not use an 8-bit color palette and the requested operation requires one."},
    {DDERR_NOTAOVERLAYSURFACE,
     "An overlay operation was called on a surface that is not an overlay surface."},
    {DDERR_NOTEXTUREHW,
     "Operation could not be carried out because there is no texture mapping hardware present "
     "or available."},
    {DDERR_NOTFLIPPABLE, "An attempt was made to flip a surface that cannot be flipped."},
    {DDERR_NOTFOUND, "The requested item was not found."},
    {DDERR_NOTLOCKED, "An attempt was made to unlock a surface that was not locked."},
    {DDERR_NOTPALETTIZED, "The surface being used is not a palette-based surface."},
    {DDERR_NOVSYNCHW,
     "Operation could not be carried out because there is no hardware support for vertical "
     "blank synchronized operations."},
    {DDERR_NOZBUFFERHW,
     "Operation could not be carried out because there is no hardware support for z-buffers."},
    {DDERR_NOZOVERLAYHW,
     "The overlay surfaces cannot be z-layered because the hardware does not support z-ordering "
     "of overlays."},
    {DDERR_OUTOFCAPS,
     "The hardware needed for the requested operation has already been allocated."},
    {DDERR_OUTOFMEMORY, "DirectDraw does not have enough memory to perform the operation."},
    {DDERR_OUTOFVIDEOMEMORY, "DirectDraw does not have enough memory to perform the operation."},
    {DDERR_OVERLAYCANTCLIP, "The hardware does not support clipped overlays."},
    {DDERR_OVERLAYCOLORKEYONLYONEACTIVE,
     "Only one color key can be active at a time on an overlay."},
    {DDERR_OVERLAYNOTVISIBLE, "The overlay position was queried while the overlay is hidden."},
    {DDERR_PALETTEBUSY,
     "Access to this palette is being refused because the palette is already locked by another "
     "thread."},
    {DDERR_PRIMARYSURFACEALREADYEXISTS, "This process has already created a primary surface."},
    {DDERR_REGIONTOOSMALL, "The region passed to the clipper is too small."},
    {DDERR_SURFACEALREADYATTACHED,
     "This surface is already attached to the surface it is being attached to."},
    {DDERR_SURFACEALREADYDEPENDENT,
     "This surface is already a dependency of the surface it is being made a dependency of."},
    {DDERR_SURFACEBUSY,
     "Access to this surface is being refused because the surface is already locked by another "
     "thread."},
    {DDERR_SURFACEISOBSCURED,
     "Access to the surface is being refused because the surface is obscured."},
    {DDERR_SURFACELOST,
     "Access to this surface is being refused because the surface memory is gone. The "
     "DirectDrawSurface object representing this surface should have Restore called on it."},
    {DDERR_SURFACENOTATTACHED, "The requested surface is not attached."},
    {DDERR_TOOBIGHEIGHT, "The height requested by DirectDraw is too large."},
    {DDERR_TOOBIGSIZE,
     "The size requested by DirectDraw is too large, although the width and the height may each "
     "be acceptable."},
    {DDERR_TOOBIGWIDTH, "The width requested by DirectDraw is too large."},
    {DDERR_UNSUPPORTED, "Action not supported."},
    {DDERR_UNSUPPORTEDFORMAT, "The pixel format requested is not supported by DirectDraw."},
    {DDERR_UNSUPPORTEDMASK,
     "The bitmask in the pixel format requested is not supported by DirectDraw."},
    {DDERR_VERTICALBLANKINPROGRESS, "A vertical blank is in progress."},
    {DDERR_WASSTILLDRAWING,
     "Informs DirectDraw that the previous Blt which is transfering information to or from this "
     "Surface is incomplete."},
    {DDERR_WRONGMODE,
     "This surface can not be restored because it was created in a different mode."},
    {DDERR_XALIGN, "The rectangle provided was not horizontally aligned on the required boundary."},
    // Direct3D.
    NAMED_ROW(D3DERR_BADMAJORVERSION),
    NAMED_ROW(D3DERR_BADMINORVERSION),
    NAMED_ROW(D3DERR_EXECUTE_LOCKED),
    NAMED_ROW(D3DERR_EXECUTE_NOT_LOCKED),
    NAMED_ROW(D3DERR_EXECUTE_CREATE_FAILED),
    NAMED_ROW(D3DERR_EXECUTE_DESTROY_FAILED),
    NAMED_ROW(D3DERR_EXECUTE_LOCK_FAILED),
    NAMED_ROW(D3DERR_EXECUTE_UNLOCK_FAILED),
    NAMED_ROW(D3DERR_EXECUTE_FAILED),
    NAMED_ROW(D3DERR_EXECUTE_CLIPPED_FAILED),
    NAMED_ROW(D3DERR_TEXTURE_NO_SUPPORT),
    NAMED_ROW(D3DERR_TEXTURE_NOT_LOCKED),
    NAMED_ROW(D3DERR_TEXTURELOCKED),
    NAMED_ROW(D3DERR_TEXTURE_CREATE_FAILED),
    NAMED_ROW(D3DERR_TEXTURE_DESTROY_FAILED),
    NAMED_ROW(D3DERR_TEXTURE_LOCK_FAILED),
    NAMED_ROW(D3DERR_TEXTURE_UNLOCK_FAILED),
    NAMED_ROW(D3DERR_TEXTURE_LOAD_FAILED),
    NAMED_ROW(D3DERR_MATRIX_CREATE_FAILED),
    NAMED_ROW(D3DERR_MATRIX_DESTROY_FAILED),
    NAMED_ROW(D3DERR_MATRIX_SETDATA_FAILED),
    NAMED_ROW(D3DERR_SETVIEWPORTDATA_FAILED),
    NAMED_ROW(D3DERR_MATERIAL_CREATE_FAILED),
    NAMED_ROW(D3DERR_MATERIAL_DESTROY_FAILED),
    NAMED_ROW(D3DERR_MATERIAL_SETDATA_FAILED),
    NAMED_ROW(D3DERR_LIGHT_SET_FAILED),
    // DirectSound.
    NAMED_ROW(DSERR_ALLOCATED),
    NAMED_ROW(DSERR_CONTROLUNAVAIL),
    NAMED_ROW(DSERR_INVALIDPARAM),
    NAMED_ROW(DSERR_INVALIDCALL),
    NAMED_ROW(DSERR_GENERIC),
    NAMED_ROW(DSERR_PRIOLEVELNEEDED),
    NAMED_ROW(DSERR_OUTOFMEMORY),
    NAMED_ROW(DSERR_BADFORMAT),
    NAMED_ROW(DSERR_UNSUPPORTED),
    NAMED_ROW(DSERR_NODRIVER),
    NAMED_ROW(DSERR_ALREADYINITIALIZED),
    NAMED_ROW(DSERR_NOAGGREGATION),
    NAMED_ROW(DSERR_BUFFERLOST),
    NAMED_ROW(DSERR_OTHERAPPHASPRIO),
    NAMED_ROW(DSERR_UNINITIALIZED),
};

#undef NAMED_ROW

// The three blocks in their places, and nothing more.
static_assert(std::size(kErrorTexts) == 132);
// Pins the first and last DirectDraw rows, 91 in all. Adding one row inside this block moves
// DDERR_XALIGN to 91, the Direct3D rows to 92 through 117 and the DirectSound rows to 118 through
// 132. The total of 132 and every index from 90 upwards in these checks then have to grow by one
// together, or the build stops.
static_assert(kErrorTexts[0].code == DD_OK && kErrorTexts[90].code == DDERR_XALIGN);
// The 26 Direct3D rows follow without a gap. Because only the ends of a block are tested, two rows
// swapped in its middle still pass, and so does a row replaced by another; such a change has to be
// checked by eye.
static_assert(kErrorTexts[91].code == D3DERR_BADMAJORVERSION &&
              kErrorTexts[116].code == D3DERR_LIGHT_SET_FAILED);
// The last 15 rows. Index 131 is also the end of the table, so a DirectSound row appended after
// DSERR_UNINITIALIZED leaves this check true and is caught by the size check alone.
static_assert(kErrorTexts[117].code == DSERR_ALLOCATED &&
              kErrorTexts[131].code == DSERR_UNINITIALIZED);

}  // namespace

// Turns a result code into text for a message. The pointer is never null and refers to static
// storage, so a caller can print it directly, may keep it and must not free it. Nothing is written
// or allocated, so the lookup can be used while handling an out-of-memory failure and from several
// threads at once.
const char* GetErrorText(HRESULT code) {
  // A plain walk from the first row, with at most 132 comparisons. The rows are not sorted by
  // code, so a binary search would not work here, and sorting them would break both the blocks and
  // the precedence between rows that share a code.
  for (const ErrorText& row : kErrorTexts) {
    // The whole value must match. DDERR_GENERIC is 0x80004005, so a caller that passes only its
    // low word, 0x4005, finds no row. A code of 0 stops at the first row, which makes success from
    // Direct3D or DirectSound read as "No error." too.
    if (row.code == code) return row.text;
  }
  // Reached by any code without a row, failure or not: S_FALSE, whose value is 1, ends here
  // although it is a success code. The text does not contain the number, so a caller that wants to
  // trace an unlisted code has to print the value beside it.
  return "Unknown HRESULT";
}
