// Writes tags into an MPEG audio file with TagLib's writer, for the tag tests:
//   write_tags FILE [--id3v2 3|4] [--encoding latin1|utf16|utf16be|utf8] [--ape] [--id3v1]
//              [--title T] [--artist A] [--album B] [--year Y] [--track N] [--genre G]
//              [--comment C] [--picture BYTES] [--txxx KEY=VALUE] [--ape-item KEY=VALUE]
// The fields go into every tag named (tags already in the file are kept); --txxx adds an ID3v2 user text frame, --ape-item an APE
// text item. The picture is BYTES of noise full of frame-sync patterns.
// SPDX-License-Identifier: MIT
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Exits with status 2, while a file that can't be opened or saved gives 1, so a calling script can
// tell bad arguments from a failed write. Being noreturn, it lets key_value and the value lambda
// call it on paths that return nothing.
[[noreturn]] void usage() {
    std::fputs("usage: write_tags FILE [--id3v2 3|4] [--encoding latin1|utf16|utf16be|utf8] [--ape]\n"
               "       [--id3v1] [--title T] [--artist A] [--album B] [--year Y] [--track N]\n"
               "       [--genre G] [--comment C] [--picture BYTES] [--txxx K=V] [--ape-item K=V]\n",
               stderr);
    std::exit(2);
}

// Command-line bytes are decoded as UTF-8 whatever --encoding says; that option only affects how
// ID3v2 frames store the text.
TagLib::String text(const std::string& s) {
    return TagLib::String(s, TagLib::String::UTF8);
}

// Splits at the first equals sign, so "a=b=c" gives key "a" and value "b=c", and "=x" gives an
// empty key. An argument with no equals sign ends the program through usage().
std::pair<std::string, std::string> key_value(const std::string& s) {
    const size_t equals = s.find('=');
    if (equals == std::string::npos) usage();
    return {s.substr(0, equals), s.substr(equals + 1)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    int id3v2_version = 0;
    bool ape = false, id3v1 = false;
    TagLib::String::Type encoding = TagLib::String::Latin1;
    std::string title, artist, album, genre, comment;
    unsigned year = 0, track = 0;
    long picture_bytes = 0;
    std::vector<std::pair<std::string, std::string>> txxx, ape_items;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        // Advances the loop's own index, so the loop's increment then steps past the value. The
        // next argument is taken as it stands: "--title --ape" sets the title to "--ape" and does
        // not turn on APE.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        // atoi turns non-numeric text into 0, which is the same as not giving the option.
        if (option == "--id3v2") id3v2_version = std::atoi(value().c_str());
        else if (option == "--ape") ape = true;
        else if (option == "--id3v1") id3v1 = true;
        else if (option == "--encoding") {
            const std::string e = value();
            // An unrecognised name falls through to Latin1, which is also the default.
            encoding = e == "utf8"      ? TagLib::String::UTF8
                       : e == "utf16"   ? TagLib::String::UTF16
                       : e == "utf16be" ? TagLib::String::UTF16BE
                                        : TagLib::String::Latin1;
        } else if (option == "--title") title = value();
        else if (option == "--artist") artist = value();
        else if (option == "--album") album = value();
        else if (option == "--year") year = unsigned(std::atoi(value().c_str()));
        else if (option == "--track") track = unsigned(std::atoi(value().c_str()));
        else if (option == "--genre") genre = value();
        else if (option == "--comment") comment = value();
        else if (option == "--picture") picture_bytes = std::atol(value().c_str());
        else if (option == "--txxx") txxx.push_back(key_value(value()));
        else if (option == "--ape-item") ape_items.push_back(key_value(value()));
        else usage();
    }
    // The factory is shared by the whole process, and the setters called in fill take their frame
    // encoding from it, so this must come before any tag is filled.
    TagLib::ID3v2::FrameFactory::instance()->setDefaultTextEncoding(encoding);
    // The false skips reading the audio properties, which are not needed here.
    TagLib::MPEG::File file(argv[1], false);
    if (!file.isValid()) {
        std::fprintf(stderr, "write_tags: cannot open %s\n", argv[1]);
        return 1;
    }
    // Works on the common Tag base, so one lambda serves all three formats. Empty strings and
    // zeros are skipped, which keeps values already in the file; passing an empty title therefore
    // does not clear one.
    auto fill = [&](TagLib::Tag* tag) {
        if (!title.empty()) tag->setTitle(text(title));
        if (!artist.empty()) tag->setArtist(text(artist));
        if (!album.empty()) tag->setAlbum(text(album));
        if (!genre.empty()) tag->setGenre(text(genre));
        if (!comment.empty()) tag->setComment(text(comment));
        if (year) tag->setYear(year);
        if (track) tag->setTrack(track);
    };
    int tags = 0;
    if (id3v2_version) {
        // True creates the tag if the file has none. The file keeps ownership, so the pointer is
        // never deleted here.
        TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
        fill(tag);
        for (const auto& [key, v] : txxx) {
            // addFrame takes ownership of the frame. The encoding is passed explicitly because a
            // directly built frame does not consult the factory.
            auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(encoding);
            frame->setDescription(text(key));
            frame->setText(text(v));
            tag->addFrame(frame);
        }
        if (picture_bytes > 0) {
            TagLib::ByteVector data(unsigned(picture_bytes), '\0');
            // The fixed seed gives the same bytes on every run; the unsigned multiplication below
            // wraps by definition.
            unsigned state = 12345;
            for (unsigned i = 0; i < data.size(); ++i) {
                state = state * 1103515245u + 12345u;
                // Every seventh byte starts an FF FB pair, which looks like an MPEG frame header,
                // and the five after it are noise. A 20-byte picture has pairs at offsets 0, 7 and
                // 14.
                data[i] = char(i % 7 == 0 ? 0xFF : (i % 7 == 1 ? 0xFB : state >> 16));
            }
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setMimeType("image/jpeg");
            frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
            frame->setPicture(data);
            tag->addFrame(frame);
        }
        tags |= TagLib::MPEG::File::ID3v2;
    }
    if (ape) {
        TagLib::APE::Tag* tag = file.APETag(true);
        fill(tag);
        // addValue replaces by default, so a repeated key keeps its last value, whereas repeated
        // --txxx options each add a frame.
        for (const auto& [key, v] : ape_items) tag->addValue(text(key), text(v));
        tags |= TagLib::MPEG::File::APE;
    }
    if (id3v1) {
        fill(file.ID3v1Tag(true));
        tags |= TagLib::MPEG::File::ID3v1;
    }
    // Only formats in the mask are written; StripNone leaves the others in the file, and
    // DoNotDuplicate stops TagLib copying fields between ID3v1 and ID3v2. Any version other than 3
    // is saved as ID3v2.4.
    if (!file.save(tags, TagLib::File::StripNone,
                   id3v2_version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                   TagLib::File::DoNotDuplicate)) {
        std::fprintf(stderr, "write_tags: cannot save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
