import java.io.RandomAccessFile;
import java.nio.channels.FileLock;
import java.nio.file.Files;
import java.nio.file.Path;

// Holds a legacy client's profile lock the way the client does while it
// runs: FileChannel.lock over the whole of profiles2/profiles.lck. Writes
// the file named second once the lock is held, then keeps it until the
// process is killed.
public final class ProfileLock {
  public static void main(String[] args) throws Exception {
    RandomAccessFile file = new RandomAccessFile(args[0], "rw");
    FileLock lock = file.getChannel().lock();
    Files.writeString(Path.of(args[1]), lock.isValid() ? "locked" : "not locked");
    while (true) {
      Thread.sleep(60_000);
    }
  }
}
