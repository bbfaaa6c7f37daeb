/*
 * Receives the host's application and mouse events through dispatch tables that map event ids to
 * handlers. The application sink keeps a map from host documents to their tracking objects:
 * connecting advises first and then adds the open documents, later events add or prune, and
 * DetachAll undoes it. Some events only set a pending flag, which a later event turns into an
 * attached view. The mouse sink writes position and button into the shared globals and asks for a
 * redraw.
 */
#include "addin/events.h"

#include "addin/doc_view.h"
#include "addin/document.h"
#include "addin/globals.h"
#include "addin/guard.h"
#include "addin/host_queries.h"
#include "framework/log.h"
#include "viewer/selection.h"


namespace KLV {

CKLVEvents::CKLVEvents() {
    table.SetUnknownAnswer(com::S_OK);
    // Wraps a handler so that it runs inside GuardHostCall under its own name; name and handler
    // are captured by value because the table outlives this constructor.
    auto guarded = [](const char* name, auto fn) {
        return [name, fn](com::DISPPARAMS& p, com::VARIANT*) { return GuardHostCall(name, [&] { return fn(p); }); };
    };
    table.Add(4, guarded("CKLVEvents::ActiveDocumentChanged", [this](com::DISPPARAMS&) {
                  ActiveDocumentChanged();
                  return com::S_OK;
              }));
    table.Add(28, guarded("CKLVEvents::AttachActiveDocument", [this](com::DISPPARAMS&) { return AttachActiveDocument(); }));
    table.Add(12, guarded("CKLVEvents::NewDocumentCreated",
                          [this](com::DISPPARAMS& p) { return NewDocumentCreated(com::ArgInt(p, 2)); }));
    table.Add(5, guarded("CKLVEvents::PruneActiveDocumentViews", [this](com::DISPPARAMS&) {
                  PruneActiveDocumentViews();
                  return com::S_OK;
              }));
    table.Add(22, guarded("CKLVEvents::AttachPendingViews", [this](com::DISPPARAMS&) {
                  AttachPendingViews();
                  return com::S_OK;
              }));
    // These three ids only set the flag; the view is attached when id 28, 12 or 22 arrives, since
    // each of them reaches AttachPendingViews.
    for (com::DISPID id : {21, 13, 26})
        table.Add(id, [this](com::DISPPARAMS&, com::VARIANT*) {
            MarkViewsPending();
            return com::S_OK;
        });
}

// Gives back the two references held per remaining entry; ending the event connection and
// detaching documents is DetachAll's work.
CKLVEvents::~CKLVEvents() {
    for (auto& [doc, tracked] : documents) {
        doc->Release();
        tracked->Release();
    }
    documents.clear();
}

bool CKLVEvents::AdviseAndAttachOpenDocuments() {
    host::IApplication* app = Globals().hostApp.Get();
    if (!app) return false;
    com::DWORD c = 0;
    if (com::Failed(com::Advise(app, static_cast<IKLVEvents*>(this), host::kAppEvents, &c))) return false;
    // Stored only after Advise succeeded, so a nonzero cookie means there is a connection to end.
    // It is set before the documents are attached, so DetachAll can still end it when that step
    // fails.
    cookie = c;
    // Unadvise must go to the object that issued the cookie, and InitGlobals replaces hostApp
    // before it calls DetachAll on the old sink.
    source = app;
    return com::Succeeded(AttachOpenDocuments());
}

// Tries the pointer as map key first, then compares COM identity entry by entry, because one host
// object can be reached through different interface pointers.
CSwDocument* CKLVEvents::FindSame(host::IModelDoc* document) const {
    if (!document) return nullptr;
    auto it = documents.find(document);
    if (it != documents.end()) return it->second;
    // Another pointer of the same object.
    for (auto& [doc, tracked] : documents)
        if (com::SameObject(doc, document)) return tracked;
    return nullptr;
}

CSwDocument* CKLVEvents::Find(host::IModelDoc* document) const { return FindSame(document); }

// Callers pass a non-null document that FindSame did not find; a second Add for the same key would
// overwrite the entry and lose its references.
bool CKLVEvents::Add(host::IModelDoc* document, bool logNotFound) {
    if (logNotFound) LMX::LogInfo("DocumentLoadNotify: current part not found");
    CSwDocument* tracked = CSwDocument::Create();
    // This reference becomes the map's when Attach succeeds and is released when it fails; the
    // document's own reference is taken only on success.
    tracked->AddRef();
    tracked->SetDocument(document);
    if (!tracked->Attach()) {
        tracked->Release();
        return false;
    }
    document->AddRef();
    documents[document] = tracked;
    return true;
}

// Stops at the first document that cannot be attached and returns E_FAIL; those added before it
// stay tracked.
HRESULT CKLVEvents::AttachOpenDocuments() {
    host::IApplication* app = Globals().hostApp.Get();
    if (!app) return com::E_FAIL;
    for (ComPtr<host::IModelDoc> doc = app->GetFirstDocument(); doc; doc = doc->GetNext()) {
        if (CSwDocument* tracked = FindSame(doc.Get()))
            tracked->AttachViews();
        else if (!Add(doc.Get(), true))
            return com::E_FAIL;
        // The host activated these views before the add-in could hear it.
        if (CSwDocument* tracked = FindSame(doc.Get()))
            for (auto& [hostView, view] : tracked->views)
                if (view && !view->IsInitialised()) view->InitialiseAtNextFrame();
    }
    return com::S_OK;
}

bool CKLVEvents::TrackDocument(host::IModelDoc* document) {
    if (!document) return false;
    if (FindSame(document)) return true;
    return Add(document, false);
}

void CKLVEvents::Untrack(host::IModelDoc* document) {
    if (!document) return;
    for (auto it = documents.begin(); it != documents.end(); ++it)
        if (it->first == document || com::SameObject(it->first, document)) {
            // Both pointers are copied out because erase invalidates the iterator. The entry goes
            // before the releases, so code run by a final Release no longer finds it in the map.
            host::IModelDoc* key = it->first;
            CSwDocument* tracked = it->second;
            documents.erase(it);
            key->Release();
            tracked->Release();  // the document keeps itself alive while its own handler runs
            return;
        }
}

void CKLVEvents::DetachAll() {
    if (cookie != 0) {
        com::Unadvise(source.Get(), host::kAppEvents, cookie);
        cookie = 0;
        source = nullptr;
    }
    while (!documents.empty()) {
        // This extra reference keeps the object alive through Detach, which can drop the map's
        // own, so the comparison below still has a valid object.
        ComPtr<CSwDocument> tracked(documents.begin()->second);
        host::IModelDoc* key = documents.begin()->first;
        tracked->Detach();
        // Detach untracks the document; a document that failed to do so is dropped here.
        auto it = documents.find(key);
        if (it != documents.end() && it->second == tracked.Get()) {
            documents.erase(it);
            key->Release();
            tracked->Release();
        }
    }
    viewsPending = false;
}

void CKLVEvents::ActiveDocumentChanged() {
    ComPtr<host::IModelDoc> doc;
    GetActiveDocument(doc);
    LMX::LogInfo("Active document changed");
    if (CSwDocument* tracked = FindSame(doc.Get())) tracked->PruneViews();
}

// Returns S_OK only when the active document was newly added; having no active document, or one
// already tracked, gives E_FAIL. It asks the application directly, so an ActiveDocumentScope does
// not affect it.
HRESULT CKLVEvents::AttachActiveDocument() {
    AttachPendingViews();
    host::IApplication* app = Globals().hostApp.Get();
    if (!app) return com::E_FAIL;
    ComPtr<host::IModelDoc> doc = app->ActiveDoc();
    if (doc && !FindSame(doc.Get())) return Add(doc.Get(), false) ? com::S_OK : com::E_FAIL;
    return com::E_FAIL;
}

HRESULT CKLVEvents::NewDocumentCreated(int type) {
    LMX::LogInfo("New document created of type: " + std::to_string(type));
    return AttachActiveDocument();
}

void CKLVEvents::PruneActiveDocumentViews() {
    ComPtr<host::IModelDoc> doc;
    GetActiveDocument(doc);
    if (CSwDocument* tracked = FindSame(doc.Get())) tracked->PruneViews();
}

void CKLVEvents::AttachPendingViews() {
    if (!viewsPending) return;
    // Cleared before the work, so several marks lead to one attempt, even if that attempt finds
    // nothing to attach.
    viewsPending = false;
    ComPtr<host::IModelDoc> doc;
    GetActiveDocument(doc);
    CSwDocument* tracked = FindSame(doc.Get());
    // A non-null tracked also proves doc is non-null, since FindSame returns null for null.
    // Documents that already have a view are left alone.
    if (tracked && tracked->views.empty())
        if (ComPtr<host::IModelView> view = doc->ActiveView()) tracked->AttachView(view.Get());
}

// ---- mouse ----

CSwMouse::CSwMouse() {
    table.SetUnknownAnswer(com::S_OK);
    table.Add(2, [this](com::DISPPARAMS& p, com::VARIANT*) {
        return GuardHostCall("CSwMouse::MouseMove", [&] {
            Store(p);
            KLVGlobals& g = Globals();
            // Extends a running lasso or brush selection.
            LMX::UpdateSelectionDrag(LMX::Vec2{g.mouseX, g.mouseY});
            // Moves redraw only while an overlay callback is set and no frame is in progress;
            // button events below redraw regardless.
            if (g.OverlayCallback && !g.frameBusy.load()) RedrawActiveDocument();
            return com::S_OK;
        });
    });
    for (com::DISPID id = 3; id <= 8; ++id)
        table.Add(id, [this, id](com::DISPPARAMS& p, com::VARIANT*) {
            return GuardHostCall("CSwMouse button", [&] {
                KLVGlobals& g = Globals();
                // There is one pending slot, so a further button event overwrites it. Button,
                // flags and position are all stored before the redraw is requested.
                g.pendingButton = id - 2;  // 3..8 -> 1..6
                g.pendingButtonFlags = com::ArgInt(p, 2);
                Store(p);
                RedrawActiveDocument();
                return com::S_OK;
            });
        });
}

void CSwMouse::Store(com::DISPPARAMS& p) {
    KLVGlobals& g = Globals();
    g.mouseX = float(com::ArgInt(p, 0));
    g.mouseY = float(com::ArgInt(p, 1));
}

bool CSwMouse::Attach(host::IModelView* view) {
    if (attached) {
        // Must precede the replacement of mouse below, because the cookie belongs to the old mouse
        // object.
        com::Unadvise(mouse.Get(), host::kMouseEvents, cookie);
        cookie = 0;
        attached = false;
    }
    mouse = view ? view->GetMouse() : nullptr;
    if (!mouse) return false;
    com::DWORD c = 0;
    const bool ok = com::Succeeded(com::Advise(mouse.Get(), static_cast<com::IDispatch*>(this), host::kMouseEvents, &c));
    cookie = c;
    attached = true;
    return ok;
}

// Does nothing when not attached, so repeated calls are harmless; the mouse pointer is kept until
// the next Attach replaces it.
void CSwMouse::Detach() {
    if (!attached) return;
    com::Unadvise(mouse.Get(), host::kMouseEvents, cookie);
    cookie = 0;
    attached = false;
}

}  // namespace KLV
