// The application event sink (the registry of tracked documents) and the mouse sink of a
// document's first view.
#pragma once

#include <map>

#include "addin/com_object.h"
#include "platform/host/host.h"

namespace KLV {

class CSwDocument;

class CKLVEvents : public DispatchObject<CKLVEvents, IKLVEvents> {
public:
    CKLVEvents();
    ~CKLVEvents() override;

    // Connect: advises on the host application's events and attaches every open document; true
    // only when both succeeded.
    bool AdviseAndAttachOpenDocuments();
    HRESULT AttachOpenDocuments();
    bool TrackDocument(host::IModelDoc* document);
    void Untrack(host::IModelDoc* document);
    CSwDocument* Find(host::IModelDoc* document) const;
    // Disconnect: stops listening to the application and detaches every tracked document, so no
    // host event reaches the add-in afterwards.
    void DetachAll();

    // Event handlers.
    void ActiveDocumentChanged();
    HRESULT AttachActiveDocument();
    HRESULT NewDocumentCreated(int type);
    void PruneActiveDocumentViews();
    void AttachPendingViews();
    void MarkViewsPending() { viewsPending = true; }

    // Tracked documents: one reference held on each key and on each value.
    std::map<host::IModelDoc*, CSwDocument*> documents;
    bool viewsPending = false;

private:
    CSwDocument* FindSame(host::IModelDoc* document) const;
    bool Add(host::IModelDoc* document, bool logNotFound);
    com::DWORD cookie = 0;
    com::ComPtr<com::IUnknown> source;
};

class CSwMouse : public DispatchObject<CSwMouse, com::IDispatch> {
public:
    CSwMouse();
    bool Attach(host::IModelView* view);
    void Detach();
    bool IsAttached() const { return attached; }

private:
    void Store(com::DISPPARAMS& p);
    com::ComPtr<host::IMouse> mouse;
    bool attached = false;
    com::DWORD cookie = 0;
};

}  // namespace KLV
