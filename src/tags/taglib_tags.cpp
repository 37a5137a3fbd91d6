// Tag reading with TagLib over a memory stream: the player hands over the bytes of one tag,
// captured from the start of a stream or read from the end of a file, and gets its text fields.
// SPDX-License-Identifier: MIT
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tdebuglistener.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfile.h>

#include <cstring>

#include "tags/tags.h"

namespace {

inline constexpr int ID3V2_HEADER_BYTES = 10;
inline constexpr int APE_FOOTER_BYTES = 32;

// A TagLib file over the caller's bytes: the tag classes read through a file.
class memory_file : public TagLib::File {
public:
    explicit memory_file(TagLib::IOStream* stream) : TagLib::File(stream) {}
    TagLib::Tag* tag() const override { return nullptr; }
    TagLib::AudioProperties* audioProperties() const override { return nullptr; }
    bool save() override { return false; }
};

// The frame header type of FrameFactory::updateFrame, which TagLib keeps protected inside Frame;
// taken from the function's type.
template <typename>
struct first_parameter;
template <typename R, typename C, typename A>
struct first_parameter<R (C::*)(A) const> {
    using type = A;
};
struct factory_access : TagLib::ID3v2::FrameFactory {
    using update_function = decltype(&factory_access::updateFrame);
};
using frame_header_pointer = first_parameter<factory_access::update_function>::type;

// TagLib inflates compressed frames without a bound on what comes out (a frame of a few KB can
// claim gigabytes). Such frames are passed over: renamed to a frame nobody reads, their flags
// cleared so that their bytes are kept as they are. Encrypted frames TagLib keeps unread itself.
class plain_frame_factory : public TagLib::ID3v2::FrameFactory {
public:
    plain_frame_factory() = default;

protected:
    bool updateFrame(frame_header_pointer header) const override {
        if (header->version() >= 3 && header->compression()) {
            header->setFrameID("XXXX");
            header->setData(header->render(), header->version());
            return true;
        }
        return TagLib::ID3v2::FrameFactory::updateFrame(header);
    }
};

// TagLib reports damage on standard error; the player decides what is shown.
class silent_listener : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};
silent_listener quiet_debug;

std::string utf8(const TagLib::String& text) {
    return text.to8Bit(true);
}

std::string number_text(unsigned number) {
    return number > 0 ? std::to_string(number) : std::string();
}

bool same_key(const TagLib::String& a, const char* b) {
    return a.upper() == TagLib::String(b).upper();
}

// Puts a ReplayGain item (TXXX description or APE key) into its field.
void take_gain_item(const TagLib::String& key, const TagLib::String& value, tag_texts* fields) {
    if (same_key(key, "REPLAYGAIN_TRACK_GAIN")) fields->track_gain = utf8(value);
    if (same_key(key, "REPLAYGAIN_ALBUM_GAIN")) fields->album_gain = utf8(value);
    if (same_key(key, "REPLAYGAIN_TRACK_PEAK")) fields->track_peak = utf8(value);
    if (same_key(key, "REPLAYGAIN_ALBUM_PEAK")) fields->album_peak = utf8(value);
}

void take_common_fields(const TagLib::Tag& tag, tag_texts* fields) {
    fields->title = utf8(tag.title());
    fields->artist = utf8(tag.artist());
    fields->album = utf8(tag.album());
    fields->comment = utf8(tag.comment());
    fields->year = number_text(tag.year());
    fields->track = number_text(tag.track());
}

}  // namespace

bool tag_reading_available() {
    return true;
}

int read_id3v2_fields(const unsigned char* bytes, size_t size, tag_texts* fields) {
    *fields = {};
    if (size < ID3V2_HEADER_BYTES || std::memcmp(bytes, "ID3", 3) != 0) return 0;
    const unsigned major = bytes[3];
    if (major < 2 || major > 4) return 0;
    TagLib::setDebugListener(&quiet_debug);
    static plain_frame_factory factory;
    TagLib::ByteVectorStream stream(
        TagLib::ByteVector(reinterpret_cast<const char*>(bytes), unsigned(size)));
    memory_file file(&stream);
    TagLib::ID3v2::Tag tag(&file, 0, &factory);
    if (!tag.header()->majorVersion()) return 0;
    take_common_fields(tag, fields);
    for (const TagLib::ID3v2::Frame* frame : tag.frameList("TCON")) {
        const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
        if (!text) continue;
        for (const TagLib::String& genre : text->fieldList()) fields->genres.push_back(utf8(genre));
    }
    for (const TagLib::ID3v2::Frame* frame : tag.frameList("TXXX")) {
        const auto* user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (!user) continue;
        const TagLib::StringList values = user->fieldList();
        if (values.size() >= 2) take_gain_item(user->description(), values[1], fields);
    }
    return 1;
}

int read_ape_fields(const unsigned char* bytes, size_t size, tag_texts* fields) {
    *fields = {};
    if (size < APE_FOOTER_BYTES || std::memcmp(bytes + size - APE_FOOTER_BYTES, "APETAGEX", 8) != 0)
        return 0;
    TagLib::setDebugListener(&quiet_debug);
    TagLib::ByteVectorStream stream(
        TagLib::ByteVector(reinterpret_cast<const char*>(bytes), unsigned(size)));
    memory_file file(&stream);
    TagLib::APE::Tag tag(&file, long(size - APE_FOOTER_BYTES));
    take_common_fields(tag, fields);
    const TagLib::APE::ItemListMap& items = tag.itemListMap();
    for (const auto& [key, item] : items) {
        if (item.type() != TagLib::APE::Item::Text) continue;
        if (same_key(key, "GENRE"))
            for (const TagLib::String& genre : item.values()) fields->genres.push_back(utf8(genre));
        take_gain_item(key, item.toString(), fields);
    }
    return 1;
}
