// Files chosen in the page for upload as attachments.

// The service refuses more decoded bytes than this; the page skips such files before reading them.
export const ATTACHMENT_LIMIT = 10 * 1024 * 1024

export const tooLarge = (file: { size: number }): boolean => file.size > ATTACHMENT_LIMIT

// The whole file as a data URL ("data:…;base64,…"), the form the upload call takes.
export function readDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result ?? ''))
    reader.onerror = () => reject(reader.error ?? new Error('读取文件失败'))
    reader.readAsDataURL(file)
  })
}
