// A stream whose first section has run, so that the first page's model is
// open to the test; shared by the page and path tests.
#pragma once
#include <cstdint>
#include <string>

#include "filter/instance.h"
#include "host/pkg.h"
#include "host/vw.h"

extern "C" void VwGetRtns(VWRTN* table, uint16_t version);

namespace {
const std::string kXpsNs = "http://schemas.microsoft.com/xps/2005/06";

int32_t CountFailure(uint16_t, SOUSER user1, SOUSER) {
    ++*reinterpret_cast<int*>(user1);
    return 0;
}

// A stream opened over the package whose first section has run, so its
// first page is parsed and the page model is open to the test.
class FirstSection {
public:
    explicit FirstSection(const std::string& package) : bytes_(package) {
        VwGetRtns(table_, VW_RTNS_VERSION);
        inst_ = Entry<VwAllocProcFn>(VW_SLOT_ALLOCPROC)();
        if (inst_ == nullptr) return;
        uintptr_t location = 0;
        Entry<VwLocalUpFn>(VW_SLOT_LOCALUP)(0, &location, inst_);
        Entry<VwSetSoRtnFn>(VW_SLOT_SETSORTN)(SO_REPORTFAILURE, reinterpret_cast<SORTN>(&CountFailure), inst_);
        Entry<VwSetUserFn>(VW_SLOT_SETUSER)(reinterpret_cast<SOUSER>(&failures), 0, inst_);
        file_ = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(bytes_.data()), bytes_.size());
        SOFILTERINFO info{};
        openResult = Entry<VwStreamOpenFn>(VW_SLOT_STREAMOPEN)(file_, 0, 0, &info, inst_);
        if (openResult == 0) sectionResult = Entry<VwStreamSectionFn>(VW_SLOT_STREAMSECTION)(file_, inst_);
    }
    ~FirstSection() {
        if (inst_ != nullptr) {
            if (openResult == 0) Entry<VwStreamCloseFn>(VW_SLOT_STREAMCLOSE)(file_, inst_);
            uintptr_t location = 0;
            Entry<VwLocalDownFn>(VW_SLOT_LOCALDOWN)(0, &location);
            Entry<VwFreeProcFn>(VW_SLOT_FREEPROC)(inst_);
        }
        if (file_ != nullptr) file_->Close(file_);
    }
    FirstSection(const FirstSection&) = delete;
    FirstSection& operator=(const FirstSection&) = delete;

    const PageRecord& page() const { return inst_->documents[0].pages[0]; }
    const PathRecord& path(int index) const {
        return *static_cast<const PathRecord*>(page().objects[index].record);
    }

    int16_t openResult = -1;
    int16_t sectionResult = -1;
    int failures = 0;

private:
    template <typename Fn>
    Fn Entry(int slot) const {
        return reinterpret_cast<Fn>(table_[slot]);
    }

    VWRTN table_[VW_TABLE_SLOTS] = {};
    std::string bytes_;
    VWHANDLE inst_ = nullptr;
    HIOFILE file_ = nullptr;
};

std::string Text(const AttributeString& s) {
    std::string out;
    for (uint32_t i = 0; s.text != nullptr && i + 1 < s.length; i++) out += char(s.text[i]);
    return out;
}

}  // namespace
