import com.korvane.KvException;
import com.korvane.KvNative;

/** The loops a Java program runs over the natives, timed by kv_java_bench. */
public final class JavaBench {
  private JavaBench() {}

  /** Reads the integer attribute of each object, rounds times; the sum of the values. */
  public static long readIntegers(int ctx, int[] oids, int att, int rounds) throws KvException {
    long sum = 0;
    for (int r = 0; r < rounds; ++r) {
      for (int oid : oids) sum += KvNative.getIntegerValue(ctx, oid, att, 0);
    }
    return sum;
  }

  /** Writes the bytes as the object's byte string and reads them back, rounds times. */
  public static int writeAndReadBytes(int ctx, int obj, int att, byte[] data, int rounds) throws KvException {
    int length = 0;
    for (int r = 0; r < rounds; ++r) {
      KvNative.setValue(ctx, obj, att, 39, data);
      length += ((byte[]) KvNative.getValue(ctx, obj, att, 0)).length;
    }
    return length;
  }
}
