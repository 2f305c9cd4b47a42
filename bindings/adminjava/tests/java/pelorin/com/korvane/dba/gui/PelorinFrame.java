package com.korvane.dba.gui;

import java.io.FileWriter;
import java.io.IOException;

/** Stands in for the administration tool: reports how it was started. */
public final class PelorinFrame {
    private PelorinFrame() {
    }

    public static void main(String[] args) throws IOException {
        try (FileWriter out = new FileWriter(System.getenv("PELORIN_REPORT"))) {
            out.write("class.path=" + System.getProperty("java.class.path") + "\n");
            out.write("library.path=" + System.getProperty("java.library.path") + "\n");
            out.write("KORVANE_HOME=" + System.getenv("KORVANE_HOME") + "\n");
            out.write("args=" + (args == null ? "null" : String.valueOf(args.length)) + "\n");
            out.write("vm.info=" + System.getProperty("java.vm.info") + "\n");
        }
        if (System.getenv("PELORIN_THROW") != null) {
            throw new IllegalStateException("the tool failed");
        }
    }
}
