/*
 * Holds the JSON inputs and expected results of the referral tests, and two contact texts, as
 * plain constants. Including the header matters beyond the struct: its extern declarations give
 * these const objects external linkage, which namespace-scope constants otherwise lack.
 */
#include "contact_referral_cases.h"

namespace {
// Expected both for the "ad" source type and for the rows that name no source type; the row with
// "POST" expects the other wording.
const char *const kAd = "Publicit\u00e9 Facebook / Instagram";

} // namespace

// The size must stay equal to the one in the header. An extra entry doesn't compile, but a missing
// one leaves a last row of null pointers. Values follow the struct's order: name, metadata,
// present, source, preview, label, video.
const ReferralCase kReferralCases[8] = {
    {"ad that opened the chat",
     R"({"ctwa_referral":{"source_url":" https://fb.me/2AbCdEf ","source_type":"ad","source_id":"1203","headline":"Livraison offerte",
         "media_type":"image","image_url":"https://scontent.xx.fbcdn.net/v/a.jpg","ctwa_clid":"ARAk"}})",
     true, "https://fb.me/2AbCdEf", "https://scontent.xx.fbcdn.net/v/a.jpg", kAd, false},
    {"post from the wa envelope with a video",
     R"({"wa":{"referral":{"source_type":"POST","body":"Nouveautés","video_url":"http://video.xx/v.mp4"}}})", true, "", "",
     "Publication Facebook / Instagram", true},
    {"only the click ids", R"({"ctwa_referral":{"ctwa_clid":"ARAk","source_id":"1203"}})", false, "", "", "", false},
    {"only a headline", R"({"ctwa_referral":{"headline":"  Promo  "}})", true, "", "", kAd, false},
    {"unsafe thumbnail falls back to the image",
     R"({"ctwa_referral":{"thumbnail_url":"ftp://cdn.example/t.png","image_url":"https://cdn.example/i.png"}})", true, "",
     "https://cdn.example/i.png", kAd, false},
    {"links that are no web links show nothing",
     R"({"ctwa_referral":{"source_url":"file:///etc/passwd","thumbnail_url":"https:///nohost","image_url":"javascript:alert","video_url":"data:video/mp4;base64,AA"}})",
     false, "", "", "", false},
    {"referral of another kind", R"({"ctwa_referral":"https://fb.me/x"})", false, "", "", "", false},
    {"media type video", R"({"ctwa_referral":{"body":"b","media_type":" VIDEO "}})", true, "", "", kAd, true},
};

const char *const kMixedEntries = R"({"contacts":[
    "{\"name\":{\"first_name\":\"Jean\",\"middle_name\":\" \",\"last_name\":\"Mba\"}}",
    "{not json", {"name":{"formatted_name":42}}, {"name":"{\"formatted_name\":\"Ngo\\u0007Bassa\"}"}]})";

// The first two phones spell one number, 237677000001, once with "+" and once with "00"; the
// others lack a phone text, a country prefix, both values or the object form.
const char *const kWhatsappContactCard = R"({"wa":{"type":"contacts","contacts":[{
            "name":{"formatted_name":"Aïcha\nNdiaye","first_name":"Aïcha","last_name":"Ndiaye"},
            "phones":[
                {"phone":"+237 6 77 00 00 01","wa_id":"237677000001","type":"CELL"},
                {"phone":"00237 (677) 000-001","type":"WORK"},
                {"phone":"","wa_id":"241062000002"},
                {"phone":"677 00 00 02","type":"HOME"},
                {"phone":"","wa_id":""},
                "not a phone"
            ]}]}})";
