#pragma once
// The Address Setting dialog: the range of target flash to read, chosen by the
// current product's flash blocks or by typed start and end addresses, checked
// against the product's memory map. On OK readStart and readEnd hold it.
#include <string>
#include <vector>

#include "formats/product_line.h"
#include "operations/console_state.h"
#include "ui/dialog.h"

namespace operations {

class CAddrDlg : public ui::Dialog {
public:
    static constexpr int kStart = 1038;
    static constexpr int kEnd = 1039;
    static constexpr int kBlocks = 1012;
    static constexpr int kAllData = 1052;
    static constexpr int kAllUser = 1053;

    CAddrDlg(ui::Host& host, ConsoleState& state);

    void OnInitDialog() override;
    void OnCommand(int id) override;
    void OnOK() override;

    // 4 hexadecimal digits for type code "1", else 5.
    int AddressWidth() const;
    // The block rows as listed, for kvz read's --blocks.
    const std::vector<formats::BlockItem>& blocks() const { return blocks_; }

private:
    void FillBlocks();
    // Ticks every row of one kind, clears the rows of the other.
    void CheckKind(bool dataFlash, bool checked);
    bool IsDataFlashRow(int row);
    bool RangeFromBlocks(const std::vector<bool>& chosen);
    bool RangeFromTypedAddresses();

    ConsoleState& state_;
    std::vector<formats::BlockItem> blocks_;
};

// The "&Read" button of the Single Operation dialog: connect, Address Setting,
// then the Read dialog; the programmer is reset and taken again in every case.
void RunRead(ui::Host& host, plink::Link& link, ConsoleState& state);

}  // namespace operations
