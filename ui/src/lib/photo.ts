// The client photo: the largest centred square of the chosen image, drawn on
// white at 256 × 256 and encoded as JPEG.
export const PHOTO_SIZE = 256;
export const PHOTO_QUALITY = 0.85;
export const PHOTO_TYPES = "image/jpeg,image/png,image/webp,image/gif,image/bmp";

export class UnreadableImage extends Error {
  constructor() {
    super("unreadable image");
    this.name = "UnreadableImage";
  }
}

/** The centred square of a width × height picture: [x, y, side]. */
export function centredSquare(width: number, height: number): [number, number, number] {
  const side = Math.min(width, height);
  return [Math.floor((width - side) / 2), Math.floor((height - side) / 2), side];
}

async function decode(file: Blob): Promise<ImageBitmap> {
  try {
    return await createImageBitmap(file);
  } catch {
    throw new UnreadableImage();
  }
}

/** The Base64 text (no "data:" prefix) of the photo's JPEG. */
export async function photoJpeg(file: Blob): Promise<string> {
  const image = await decode(file);
  if (!image.width || !image.height) throw new UnreadableImage();
  const canvas = document.createElement("canvas");
  canvas.width = PHOTO_SIZE;
  canvas.height = PHOTO_SIZE;
  const g = canvas.getContext("2d");
  if (!g) throw new UnreadableImage();
  g.fillStyle = "#ffffff";
  g.fillRect(0, 0, PHOTO_SIZE, PHOTO_SIZE);
  const [x, y, side] = centredSquare(image.width, image.height);
  g.imageSmoothingQuality = "high";
  g.drawImage(image, x, y, side, side, 0, 0, PHOTO_SIZE, PHOTO_SIZE);
  image.close();
  const url = canvas.toDataURL("image/jpeg", PHOTO_QUALITY);
  const comma = url.indexOf(",");
  return url.slice(comma + 1);
}
