#pragma once

class BKBarcodeScanner;

// Told after every row a reader has looked at where the best candidate lies
// (two indexes into the row's quiet zones and pixel offsets from them) and how
// bad it is. Indexes and offsets 0 with badness 10,000,000 mean nothing was
// found. Called on the scanning thread while the scanner is locked: copy what
// is needed and return.
class BKBarcodeScannerDelegateProtocol {
public:
    virtual ~BKBarcodeScannerDelegateProtocol() = default;
    virtual void barcodeScanner(BKBarcodeScanner& scanner, unsigned startingQuietZoneIndex,
                                unsigned endingQuietZoneIndex, int startingQuietZoneOffset, int endingQuietZoneOffset,
                                float barcodeBadness) = 0;
};
