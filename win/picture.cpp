#include "picture.h"

#include <ole2.h>
#include <olectl.h>

#include <cstring>

namespace botsift::win {

HBITMAP LoadBannerPicture(HINSTANCE instance) {
    const HRSRC resource = FindResourceW(instance, L"BANNER", MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (resource == nullptr) return nullptr;
    const DWORD size = SizeofResource(instance, resource);
    const void* bytes = LockResource(LoadResource(instance, resource));
    if (bytes == nullptr || size == 0) return nullptr;

    // The system's picture decoder reads the JPEG from a stream over a copy of the bytes.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr) return nullptr;
    std::memcpy(GlobalLock(memory), bytes, size);
    GlobalUnlock(memory);
    IStream* stream = nullptr;
    if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
        GlobalFree(memory);
        return nullptr;
    }
    IPicture* picture = nullptr;
    HBITMAP copy = nullptr;
    if (SUCCEEDED(OleLoadPicture(stream, LONG(size), FALSE, IID_IPicture,
                                 reinterpret_cast<void**>(&picture)))) {
        OLE_HANDLE handle = 0;
        SHORT type = PICTYPE_UNINITIALIZED;
        if (SUCCEEDED(picture->get_Type(&type)) && type == PICTYPE_BITMAP &&
            SUCCEEDED(picture->get_Handle(&handle))) {
            // The picture owns its bitmap; the window keeps a copy of its own.
            copy = static_cast<HBITMAP>(
                CopyImage(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(handle)), IMAGE_BITMAP, 0,
                          0, LR_CREATEDIBSECTION));
        }
        picture->Release();
    }
    stream->Release();
    return copy;
}

}  // namespace botsift::win
