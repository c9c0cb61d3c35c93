/*
 * Shows a web page in a child window by hosting the system's browser control. BannerHost is the
 * plain C++ owner; behind it one BannerSite answers the control's questions about window, frame
 * and appearance and receives its events. Create builds the site and calls Start, which creates
 * the control, activates it in place, connects the events and then navigates. Site and control
 * hold references to each other, so Stop has to take the links apart before the last Release can
 * free the site. COM must be initialised on the calling thread beforehand.
 */
#include "banner.h"

#include <exdisp.h>
#include <exdispid.h>
#include <mshtmhst.h>
#include <ole2.h>
#include <oleidl.h>

namespace botsift::win {

// The COM side of the banner: the browser control's client site, in-place site and frame,
// host UI handler and event sink, all in one reference-counted object.
class BannerSite final : public IOleClientSite,
                   public IOleInPlaceSite,
                   public IOleInPlaceFrame,
                   public IDocHostUIHandler,
                   public IDispatch {
public:
    BannerSite(HWND window, std::function<void()> onError)
        : m_window(window), m_onError(std::move(onError)) {}

    bool Start(const std::wstring& url);
    void Stop();
    void Resize();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        // The bases each carry their own IUnknown, so the casts matter: an interface must be
        // returned through its own base, and IUnknown through the same one each time, since COM
        // compares that pointer for identity. The event interface is a dispinterface, which plain
        // IDispatch serves.
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
            *object = static_cast<IOleClientSite*>(this);
        } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) {
            *object = static_cast<IOleInPlaceSite*>(this);
        } else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame) {
            *object = static_cast<IOleInPlaceFrame*>(this);
        } else if (iid == IID_IDocHostUIHandler) {
            *object = static_cast<IDocHostUIHandler*>(this);
        } else if (iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2) {
            *object = static_cast<IDispatch*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // The count is not atomic, so the object has to stay on one thread.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The result is kept in a local because the members are gone after the delete.
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    // There is no container with sibling objects to offer; the out pointer is cleared because COM
    // expects null on failure.
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
        *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow, for the in-place site and the frame alike
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
        *window = m_window;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    // Called while the control activates in place. A null `doc` tells it that the document window
    // and the frame are the same, and the whole client area serves as both position and clip.
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                               LPRECT position, LPRECT clip,
                                               LPOLEINPLACEFRAMEINFO info) override {
        // The frame pointer handed out is a counted reference, which the control releases.
        AddRef();
        *frame = this;
        *doc = nullptr;
        GetClientRect(m_window, position);
        *clip = *position;
        info->fMDIApp = FALSE;
        // The top-level window, not the strip itself.
        info->hwndFrame = GetAncestor(m_window, GA_ROOT);
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    // Reached from the control, when it wants another rectangle, and from Resize. Without a
    // browser, as after Stop, it does nothing and still reports success.
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT rect) override {
        IOleInPlaceObject* inPlace = nullptr;
        if (m_browser != nullptr &&
            SUCCEEDED(m_browser->QueryInterface(IID_IOleInPlaceObject,
                                                reinterpret_cast<void**>(&inPlace)))) {
            inPlace->SetObjectRects(rect, rect);
            inPlace->Release();
        }
        return S_OK;
    }

    // IOleInPlaceUIWindow and IOleInPlaceFrame: the strip has no menus or tool bars.
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
        return INPLACE_E_NOTOOLSPACE;
    }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    // S_FALSE means that the key was not handled here.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    // IDocHostUIHandler
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
        return S_OK;  // shown: that is, no menu at all
    }
    // DOCHOSTUIFLAG_DIALOG is the flag that turns off text selection; DOCHOSTUIFLAG_DPI_AWARE lets
    // the page follow the display's scaling.
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
        info->dwFlags = DOCHOSTUIFLAG_SCROLL_NO | DOCHOSTUIFLAG_NO3DBORDER |
                        DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_DPI_AWARE;
        info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
        return S_OK;
    }
    // S_OK says that the host has its own interface, so the control adds no menus or tool bars.
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                     IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
        return S_OK;
    }
    // S_FALSE leaves the key to the control's own handling.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, const GUID*, DWORD) override {
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
        *key = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** target) override {
        *target = nullptr;
        return E_NOTIMPL;
    }
    // With no object given, scripts in the page get nothing through window.external.
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override {
        *external = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE means that the address is used unchanged.
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* out) override {
        *out = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** out) override {
        *out = nullptr;
        return S_FALSE;
    }

    // IDispatch: the browser's events; only a failed navigation matters.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    // The arguments are not looked at, so a failed frame inside the page counts like a failed
    // page. Other events are accepted and ignored.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        if (id == DISPID_NAVIGATEERROR) Fail();
        return S_OK;
    }

private:
    // Private, so that the object can go only through Release.
    virtual ~BannerSite() = default;

    // The flag is set before the callback runs, so a second error, even one arriving during the
    // callback, is not reported: two failing frames give one call.
    void Fail() {
        if (m_failed) return;
        m_failed = true;
        if (m_onError) m_onError();
    }

    // The first reference belongs to the creator and passes to BannerHost in Create.
    ULONG m_references = 1;
    HWND m_window;
    std::function<void()> m_onError;
    bool m_failed = false;
    // These three are owned references, given back in Stop; null means not held.
    IOleObject* m_browser = nullptr;
    IWebBrowser2* m_web = nullptr;
    IConnectionPoint* m_events = nullptr;
    // Meaningful only while m_events is set.
    DWORD m_cookie = 0;
};

// Returns false with nothing left held, so the caller has just its own reference to release.
bool BannerSite::Start(const std::wstring& url) {
    if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                                reinterpret_cast<void**>(&m_browser)))) {
        m_browser = nullptr;
        return false;
    }
    RECT rect;
    GetClientRect(m_window, &rect);
    // The order matters: activation calls back into the site for its window and frame, so the site
    // must be set first. The first failure skips the remaining steps.
    if (FAILED(m_browser->SetClientSite(this)) ||
        FAILED(m_browser->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, m_window, &rect)) ||
        FAILED(m_browser->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&m_web)))) {
        Stop();
        return false;
    }
    IConnectionPointContainer* container = nullptr;
    // The events are connected before Navigate, so that an early error is not missed. Failing to
    // connect them does not stop the page from loading.
    if (SUCCEEDED(m_web->QueryInterface(IID_IConnectionPointContainer,
                                        reinterpret_cast<void**>(&container)))) {
        if (SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, &m_events)) &&
            FAILED(m_events->Advise(static_cast<IDispatch*>(this), &m_cookie))) {
            // Without a valid cookie there is nothing to unadvise, so the pointer is cleared to
            // make Stop skip that step.
            m_events->Release();
            m_events = nullptr;
        }
        container->Release();
    }
    m_web->put_Silent(VARIANT_TRUE);  // no script error boxes
    BSTR address = SysAllocString(url.c_str());
    VARIANT empty;
    // Empty variants leave the optional flags, target frame, post data and headers at their
    // defaults.
    VariantInit(&empty);
    const HRESULT navigated = m_web->Navigate(address, &empty, &empty, &empty, &empty);
    SysFreeString(address);
    // Catches only an immediate refusal. Loading goes on after the call returns, and later
    // failures arrive through Invoke.
    if (FAILED(navigated)) {
        Stop();
        return false;
    }
    return true;
}

// Works from a half-finished Start as well as a complete one, and a second call finds nothing to
// do, since each pointer is cleared once released. The events go first so that none arrive during
// the teardown.
void BannerSite::Stop() {
    if (m_events != nullptr) {
        m_events->Unadvise(m_cookie);
        m_events->Release();
        m_events = nullptr;
    }
    if (m_web != nullptr) {
        m_web->Stop();
        m_web->Release();
        m_web = nullptr;
    }
    if (m_browser != nullptr) {
        // Closing comes before the site is taken away, because the control may still call the site
        // while it deactivates.
        m_browser->Close(OLECLOSE_NOSAVE);
        // Makes the control drop its references to the site; otherwise the two would keep each
        // other alive.
        m_browser->SetClientSite(nullptr);
        m_browser->Release();
        m_browser = nullptr;
    }
    // Frees what the callback captured even if someone still holds a reference to the site; Fail
    // checks for the empty function.
    m_onError = nullptr;
}

// Takes the same path as a request from the control, with the window's current client area.
void BannerSite::Resize() {
    RECT rect;
    GetClientRect(m_window, &rect);
    OnPosRectChange(&rect);
}

// On success the site's first reference moves into the host. On failure Start has already cleaned
// up, so Release drops that reference.
std::unique_ptr<BannerHost> BannerHost::Create(HWND window, const std::wstring& url,
                                               std::function<void()> onError) {
    auto* site = new BannerSite(window, std::move(onError));
    if (!site->Start(url)) {
        site->Release();
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<BannerHost> host(new BannerHost());
    host->m_site = site;
    return host;
}

BannerHost::~BannerHost() {
    if (m_site != nullptr) {
        // Release alone would not free the site while the control still refers to it.
        m_site->Stop();
        m_site->Release();
    }
}

void BannerHost::Resize() {
    if (m_site != nullptr) m_site->Resize();
}

}  // namespace botsift::win
