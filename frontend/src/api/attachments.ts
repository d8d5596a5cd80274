import { callBackend } from './backend'
import type { Result } from './types'

export interface Attachment {
  id: number
  customerId: number
  name: string
  size: number
  createdAt: string
}

// content: Base64, a data-URL prefix ending in "base64," accepted.
export const uploadAttachment = (customerId: number, fileName: string, content: string): Promise<Result> =>
  callBackend('UploadAttachment', customerId, fileName, content)
export const openAttachment = (id: number): Promise<Result> => callBackend('OpenAttachment', id)
export const deleteAttachment = (id: number): Promise<Result> => callBackend('DeleteAttachment', id)
