        .segment "CODE"
        .segment "VECTORS"
