#pragma once

// JSON texts of the contact and referral tests. They live in a file without Q_OBJECT because
// moc does not read raw strings that hold "//" or escaped quotes.
struct ReferralCase {
    const char *name;
    const char *metadata;
    bool present;
    const char *source;
    const char *preview;
    const char *label;
    bool video;
};

extern const ReferralCase kReferralCases[8];
extern const char *const kMixedEntries;
extern const char *const kWhatsappContactCard;
